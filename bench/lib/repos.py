"""Generated repositories shared by the suites, cached under bench/cache/.

  history_250k() -> Path   250,000 commits reachable from main, a merge of a
                           topic branch about every 50 commits (topic and main
                           commits interleave in time), about 3,500 files in
                           60 directories; checked out, packed like a
                           garbage-collected repository, no commit-graph.
  set_commit_graph(repo, kind)
                           kind "none" removes every commit-graph file; "v1" and
                           "v2" install the file that
                           `git -c commitGraph.generationVersion=N commit-graph
                           write --reachable` writes, "bloom" the one
                           `git commit-graph write --reachable --changed-paths`
                           writes (changed-path filters; each kept beside the
                           repository, written once).
  many_refs(packed=True) -> Path
                           5,000 local branches and 5,000 tags (half annotated,
                           a few annotated tags of tags, of trees and of blobs)
                           over a 10,000-commit history; packed-refs after
                           `git pack-refs --all`, or loose refs.

Everything is deterministic (seeded), so cached and fresh copies are the same.
"""

from __future__ import annotations

import random
import shutil
from pathlib import Path

import benchlib
from benchlib import git

HISTORY_COMMITS = 250_000
HISTORY_VERSION = 1
REFS_VERSION = 1

_FIRST_NAMES = ["Ada", "Björn", "Chloé", "Dmitri", "Eun-ji", "Farah", "Gustavo", "Hana", "Ivan", "Jürgen",
                "Kofi", "Léa", "Mateus", "Nadia", "Oğuz", "Priya", "Quentin", "Rosa", "Søren", "Tomás",
                "Uma", "Vikram", "Wen", "Xavier", "Yusuf", "Zoë"]
_LAST_NAMES = ["Andersen", "Bianchi", "Čapek", "Dubois", "Eriksson", "Fischer", "García", "Hoffmann",
               "Ishikawa", "Jovanović", "Kowalski", "Lindqvist", "Müller", "Novák", "O'Brien", "Petrov"]
_WORDS = ("fix handle parse render cache index walk graph lane commit branch tag merge diff hunk "
          "status stage tree blob config window scroll layout panel sidebar detail author chart "
          "timeline summary limit path encoding utf8 error text test bench build docs refactor "
          "speed memory leak crash edge case empty bare detached remote").split()


def _authors(rng: random.Random, n: int = 300) -> list[bytes]:
    out = []
    for i in range(n):
        name = f"{rng.choice(_FIRST_NAMES)} {rng.choice(_LAST_NAMES)}"
        email = f"dev{i}@example.org"
        out.append(f"{name} <{email}>".encode())
    return out


def _message(rng: random.Random, serial: int) -> bytes:
    words = " ".join(rng.choice(_WORDS) for _ in range(rng.randint(3, 9)))
    subject = f"{words.capitalize()} (#{serial})"
    if rng.random() < 0.4:
        body = "\n".join(" ".join(rng.choice(_WORDS) for _ in range(rng.randint(6, 12)))
                         for _ in range(rng.randint(1, 4)))
        return f"{subject}\n\n{body}\n".encode()
    return f"{subject}\n".encode()


def _data(payload: bytes) -> bytes:
    return b"data %d\n%s\n" % (len(payload), payload)


def _history_stream(total: int):
    rng = random.Random(20250520)
    authors = _authors(rng)
    dirs = [f"src/mod{d:02d}" for d in range(60)]
    files = [f"{d}/file{f:03d}.txt" for d in dirs for f in range(50)]
    when = 1262304000  # 2010-01-01
    mark = 0

    def content(path: str, serial: int) -> bytes:
        return (f"{path}\nrevision {serial}\n" + "line of text\n" * 3).encode()

    def commit(ref: str, changes: list[tuple[str, bytes]], parents: list[int], serial: int,
               msg: bytes | None = None) -> bytes:
        nonlocal mark, when
        mark += 1
        when += rng.randint(30, 3600)
        who = b"%s %d +0100" % (rng.choice(authors), when)
        return benchlib.commit_command(f"refs/heads/{ref}", msg if msg is not None else _message(rng, serial),
                                       who, author=who, mark=mark, parents=parents, changes=changes)

    # Root commit with every file.
    yield commit("main", [(p, content(p, 0)) for p in files], [], 0, b"Initial import\n")
    main_tip = mark
    made = 1
    topic_no = 0
    while made < total:
        # One cycle: a topic forks from main, both advance interleaved in time,
        # then main merges the topic.
        cycle = min(rng.randint(40, 60), total - made)
        if cycle < 3:
            for _ in range(cycle):
                path = rng.choice(files)
                yield commit("main", [(path, content(path, made))], [main_tip], made)
                main_tip = mark
                made += 1
            break
        topic_no += 1
        topic_len = rng.randint(1, min(10, cycle - 2))
        slots = ["topic"] * topic_len + ["main"] * (cycle - 1 - topic_len)
        rng.shuffle(slots)
        topic_tip = main_tip
        topic_changes: dict[str, bytes] = {}
        for slot in slots:
            n_changes = 1 if rng.random() < 0.7 else rng.randint(2, 4)
            changes = []
            for _ in range(n_changes):
                if rng.random() < 0.01:
                    path = f"{rng.choice(dirs)}/added{made:06d}.txt"
                    files.append(path)
                else:
                    path = rng.choice(files)
                changes.append((path, content(path, made)))
            if slot == "topic":
                yield commit(f"topic", changes, [topic_tip], made)
                topic_tip = mark
                topic_changes.update(changes)
            else:
                yield commit("main", changes, [main_tip], made)
                main_tip = mark
            made += 1
        merge_msg = f"Merge branch 'topic-{topic_no}'\n".encode()
        yield commit("main", sorted(topic_changes.items()), [main_tip, topic_tip], made, merge_msg)
        main_tip = mark
        made += 1
    yield b"reset refs/heads/topic\nfrom :%d\n\n" % main_tip


def _generate_history(repo: Path) -> None:
    benchlib.fast_import(repo, _history_stream(HISTORY_COMMITS))
    # Lay the pack out as `git gc` would (recency order, deltas reused), and
    # check the work tree out.
    git(repo, "repack", "-a", "-d", "-q")
    git(repo, "prune-packed")
    git(repo, "reset", "-q", "--hard", "main")
    count = int(git(repo, "rev-list", "--count", "HEAD"))
    if count != HISTORY_COMMITS:
        raise RuntimeError(f"generated {count} commits, wanted {HISTORY_COMMITS}")
    graphs = repo / "bench-commit-graphs"
    graphs.mkdir()
    for version in (1, 2):
        git(repo, "-c", f"commitGraph.generationVersion={version}", "commit-graph", "write",
            "--reachable", "--no-progress")
        shutil.move(str(repo / ".git/objects/info/commit-graph"), str(graphs / f"v{version}"))
    (repo / ".git/info/exclude").write_text("bench-commit-graphs/\n")


def history_250k() -> Path:
    return benchlib.cached("history-250k", HISTORY_VERSION, _generate_history)


def set_commit_graph(repo: Path, kind: str) -> None:
    info = repo / ".git/objects/info"
    (info / "commit-graph").unlink(missing_ok=True)
    shutil.rmtree(info / "commit-graphs", ignore_errors=True)
    kept = repo / "bench-commit-graphs" / kind
    if kind == "bloom" and not kept.exists():
        # Made on first use, so that repositories generated before keep serving.
        git(repo, "commit-graph", "write", "--reachable", "--changed-paths", "--no-progress")
        shutil.move(str(info / "commit-graph"), str(kept))
    if kind != "none":
        shutil.copyfile(repo / "bench-commit-graphs" / kind, info / "commit-graph")


def _refs_stream(commits: int, branches: int, tags: int):
    rng = random.Random(5000)
    authors = _authors(rng, 40)
    when = 1500000000
    for i in range(1, commits + 1):
        when += rng.randint(60, 7200)
        who = rng.choice(authors)
        path = f"dir{i % 20}/f{i % 500}.txt"
        ident = b"%s %d +0000" % (who, when)
        yield benchlib.commit_command("refs/heads/main", _message(rng, i), ident, author=ident, mark=i,
                                      parents=[i - 1] if i > 1 else [], changes=[(path, b"content %d\n" % i)])
    for b in range(branches):
        name = f"feature/{rng.choice(_WORDS)}-{b:04d}" if b % 3 else f"user{b % 50}/topic-{b:04d}"
        yield b"reset refs/heads/%s\nfrom :%d\n\n" % (name.encode(), rng.randint(1, commits))
    for t in range(tags):
        name = f"v{t // 100}.{t % 100}.{t % 7}" if t % 2 else f"release/{2000 + t // 400}-{t:04d}"
        target = rng.randint(1, commits)
        if t % 2 == 0:
            # Annotated.
            yield b"tag %s\nfrom :%d\ntagger %s %d +0000\n" % (name.encode(), target, authors[t % 40],
                                                                  when + t)
            yield _data(f"Release {name}\n".encode())
        else:
            yield b"reset refs/tags/%s\nfrom :%d\n\n" % (name.encode(), target)


def _generate_refs(repo: Path) -> None:
    benchlib.fast_import(repo, _refs_stream(10_000, 4_998, 4_990))
    git(repo, "repack", "-a", "-d", "-q")
    git(repo, "prune-packed")
    # A few tags of other things: of a tag, of a tree, of a blob, lightweight
    # on a tree and a blob, so that peeling meets every case.
    tree = benchlib.rev_parse(repo, "main^{tree}")
    blob = benchlib.rev_parse(repo, "main:dir1/f1.txt")
    git(repo, "tag", "-a", "-m", "tag of a tag", "nested/of-tag", "release/2000-0000")
    git(repo, "tag", "-a", "-m", "tag of a tree", "nested/of-tree", tree)
    git(repo, "tag", "-a", "-m", "tag of a blob", "nested/of-blob", blob)
    git(repo, "tag", "nested/light-tree", tree)
    git(repo, "tag", "nested/light-blob", blob)
    git(repo, "tag", "-a", "-m", "tag of a tag of a tag", "nested/of-of-tag", "nested/of-tag")
    git(repo, "tag", "-a", "-m", "tag", "nested/x-last", "main~3")
    git(repo, "tag", "-a", "-m", "tag", "nested/y-last", "main~4")
    git(repo, "tag", "-a", "-m", "tag", "nested/z-last", "main~5")
    git(repo, "tag", "-a", "-m", "tag", "nested/zz-last", "main~6")
    git(repo, "branch", "zz-last", "main~7")
    git(repo, "reset", "-q", "--hard", "main")
    loose = repo / "loose"
    packed = repo / "packed"
    (repo / "tmp").mkdir()
    for p in list(repo.iterdir()):
        if p.name != "tmp":
            p.rename(repo / "tmp" / p.name)
    (repo / "tmp").rename(loose)
    shutil.copytree(loose, packed, symlinks=True)
    git(packed, "pack-refs", "--all")


def many_refs(packed: bool = True) -> Path:
    base = benchlib.cached("refs-5000", REFS_VERSION, _generate_refs)
    return base / ("packed" if packed else "loose")
