#!/usr/bin/env python3
"""Checks that two builds answer open_repo and refs identically.

  python3 bench/checks/same_answers.py OTHER_INVOKE [--big]

Runs build/vostrel-invoke and OTHER_INVOKE (for example a copy of
vostrel-invoke built from main before a performance change) on repositories
full of awkward cases built here in a temporary directory (tag names that
revision syntax could misread, symbolic, nested and dangling tags, tags of
trees and blobs, remote HEADs, invalid UTF-8, missing and damaged objects) and
compares the answers byte for byte, for several limits, without and with a
commit-graph. --big adds the
generated benchmark repositories (every commit-graph state).
"""

from __future__ import annotations

import json
import os
import subprocess
import sys
import tempfile
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "lib"))
import benchlib  # noqa: E402
from benchlib import git, rev_parse  # noqa: E402


def copy(repo: Path, to: Path) -> Path:
    subprocess.run(["cp", "-a", str(repo), str(to)], check=True)
    return to


def commit(repo: Path, name: str, msg: str | bytes, author: str = "A U Thor", when: int = 1700000000) -> str:
    (repo / name).write_bytes(f"{name} {when}\n".encode())
    git(repo, "add", name)
    env = dict(GIT_AUTHOR_DATE=f"{when} +0000", GIT_COMMITTER_DATE=f"{when} +0000",
               GIT_AUTHOR_NAME=author)
    msg_bytes = msg if isinstance(msg, bytes) else msg.encode()
    done = subprocess.run(["git", "-C", str(repo), "commit", "-q", "--allow-empty-message", "-F", "-"], input=msg_bytes,
                          env={**benchlib.ENV, **env}, check=True, capture_output=True)
    del done
    return rev_parse(repo, "HEAD")


def tricky_refs(root: Path) -> Path:
    repo = root / "refs"
    repo.mkdir()
    git(repo, "init", "-q", "-b", "main")
    ids = [commit(repo, f"f{i}", f"commit {i}", when=1700000000 + i * 60) for i in range(6)]
    blob = rev_parse(repo, "HEAD:f0")
    tree = rev_parse(repo, "HEAD^{tree}")
    git(repo, "branch", "dev", ids[2])
    git(repo, "branch", "feature/HEAD", ids[1])
    git(repo, "branch", "HEAD-like/x", ids[1])
    light = {
        "@": ids[1], "a@b": ids[2], "x@": ids[3], "@x": ids[3], "main": ids[0], "dev": ids[4],
        "HEAD": ids[2], "refs/heads/main": ids[3], "heads/dev": ids[1], "{braces}": ids[4],
        "v1-2-g" + ids[5][:7]: ids[0], "x-1-g" + ids[4][:10]: ids[1], ids[5]: ids[0], ids[4][:8]: ids[2],
        "-dash": ids[3], "ünïcødé": ids[4], "a/b/c": ids[5], "on-tree": tree, "on-blob": blob,
        "origin/main": ids[2],
    }
    for name, target in light.items():
        git(repo, "update-ref", f"refs/tags/{name}", target)
    (repo / ".git/refs/tags/missing").write_text("1234567890123456789012345678901234567890\n")
    git(repo, "tag", "-a", "-m", "annotated", "ann", ids[3])
    git(repo, "tag", "-a", "-m", "of tag", "ann-of-ann", "ann")
    git(repo, "tag", "-a", "-m", "of tree", "ann-tree", tree)
    git(repo, "tag", "-a", "-m", "of blob", "ann-blob", blob)
    git(repo, "symbolic-ref", "refs/tags/sym-branch", "refs/heads/dev")
    git(repo, "symbolic-ref", "refs/tags/sym-tag", "refs/tags/ann")
    (repo / ".git/refs/tags" / os.fsdecode(b"bad\xff")).write_text(ids[0] + "\n")
    git(repo, "update-ref", "refs/remotes/origin/main", ids[1])
    git(repo, "update-ref", "refs/remotes/origin/dev", ids[2])
    git(repo, "symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main")
    return repo


def packed_variant(root: Path, repo: Path) -> Path:
    packed = copy(repo, root / "refs-packed")
    git(packed, "pack-refs", "--all")
    return packed


def mixed(root: Path, packed: Path) -> Path:
    """Packed tags with loose ones beside them, one loose tag shadowing a
    packed one."""
    out = copy(packed, root / "refs-mixed")
    git(out, "update-ref", "refs/tags/dev", rev_parse(out, "HEAD~1"))
    git(out, "tag", "0-loose-first", "HEAD~2")
    git(out, "tag", "-a", "-m", "loose annotated", "zz-loose-last", "HEAD~3")
    git(out, "tag", "mm/loose-middle", "HEAD")
    return out


def broken_refs(root: Path, mixed_repo: Path) -> list[Path]:
    """Loose reference files that do not parse, one kind at a time."""
    out = []
    for where in ("heads/broken", "remotes/origin/broken", "tags/broken"):
        repo = copy(mixed_repo, root / f"refs-broken-{where.split('/')[0]}")
        (repo / ".git/refs" / where).write_text("not an id\n")
        out.append(repo)
    return out


def dangling(root: Path, repo: Path) -> Path:
    """A symbolic tag to nowhere (libgit2's tag list then fails as a whole)
    and a branch a revision lookup could fall back to for it."""
    out = copy(repo, root / "refs-dangling")
    git(out, "symbolic-ref", "refs/tags/sym-dangling", "refs/heads/nowhere")
    git(out, "update-ref", "refs/heads/refs/tags/sym-dangling", rev_parse(out, "HEAD~2"))
    return out


def bad_names(root: Path, repo: Path) -> Path:
    """packed-refs written by hand with names git would refuse."""
    bad = copy(repo, root / "refs-bad-names")
    head = rev_parse(bad, "HEAD")
    with open(bad / ".git/packed-refs", "a") as f:
        for name in ("refs/tags/zz~1", "refs/tags/zz^{tree}", "refs/tags/zz:f0", "refs/tags/zz@{0}"):
            f.write(f"{head} {name}\n")
    return bad


def history(root: Path) -> Path:
    repo = root / "history"
    repo.mkdir()
    git(repo, "init", "-q", "-b", "main")
    commit(repo, "a", "root")
    git(repo, "checkout", "-q", "-b", "side")
    for i in range(5):
        commit(repo, f"s{i}", f"side {i}\n\nbody", when=1700000100 + i * 100)
    git(repo, "checkout", "-q", "main")
    for i in range(5):
        commit(repo, f"m{i}", f"main {i}", when=1700000150 + i * 100)
    done = subprocess.run(["git", "-C", str(repo), "merge", "-q", "--no-ff", "-m", "merge", "side"],
                          env={**benchlib.ENV, "GIT_AUTHOR_DATE": "1700009000 +0000",
                               "GIT_COMMITTER_DATE": "1700009000 +0000"}, capture_output=True)
    assert done.returncode == 0, done.stderr
    commit(repo, "late", "child older than parent", when=1600000000)
    commit(repo, "bad", b"bad \xff utf8\n\nbody", author="N\xc3\xa4me \xff")
    commit(repo, "empty", b"")
    commit(repo, "folded", b"first line\nsecond line\n\nbody")
    return repo


def damaged(root: Path, source: Path) -> list[Path]:
    """Copies of `source` with one commit object altered but still well-formed
    (its id no longer matches its content), and with one missing."""
    out = []
    target = rev_parse(source, "HEAD~3")
    for kind in ("altered", "missing"):
        repo = copy(source, root / f"history-{kind}")
        obj = repo / ".git/objects" / target[:2] / target[2:]
        if kind == "missing":
            obj.unlink()
        else:
            raw = zlib.decompress(obj.read_bytes())
            raw = raw.replace(b"A U Thor", b"B U Thor", 1)
            os.chmod(obj, 0o644)
            obj.write_bytes(zlib.compress(raw))
        out.append(repo)
    return out


# Repositories where a different answer is expected, and why.
KNOWN = {
    "history-altered": "objects are no longer re-hashed on read by open_repo and refs (as git reads "
                       "them): a commit whose bytes no longer match its id is listed as stored instead "
                       "of failing with libgit2's \"object hash mismatch\" text",
    "refs-dangling": "a symbolic tag that leads nowhere is left out on its own, where libgit2's tag list "
                     "(and builds before refs read each reference once) answered no tags at all",
    "refs-bad-names": "tags whose names git would refuse are left out on their own, where libgit2's tag "
                      "list (and builds before refs read each reference once) answered no tags at all",
}


def answers(invoke: str, repo: Path) -> list[tuple[str, str]]:
    out = []
    cases = [("open_repo", {"path": str(repo)})] + [
        ("open_repo", {"path": str(repo), "limit": n}) for n in (0, 1, 3, 20000)] + [
        ("refs", {"path": str(repo)})]
    for command, args in cases:
        done = subprocess.run([invoke, command, json.dumps(args)], env=benchlib.ENV,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
        out.append((f"{command} {json.dumps(args)}", f"exit {done.returncode}\n" +
                    done.stdout.decode(errors="replace")))
    return out


def main() -> int:
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    other = sys.argv[1]
    mine = str(benchlib.INVOKE)
    differences = 0
    compared = 0
    with tempfile.TemporaryDirectory(prefix="vostrel-same-") as tmp:
        root = Path(tmp)
        refs_repo = tricky_refs(root)
        hist = history(root)
        packed = packed_variant(root, refs_repo)
        mixed_repo = mixed(root, packed)
        repos = [refs_repo, packed, mixed_repo, *broken_refs(root, mixed_repo), dangling(root, refs_repo),
                 bad_names(root, refs_repo), hist,
                 *damaged(root, hist)]
        big = []
        if "--big" in sys.argv:
            import repos as generated
            big = [generated.many_refs(True), generated.many_refs(False), generated.history_250k()]
        for repo in repos + big:
            states = ["none", "v1", "v2"] if repo.name.startswith("history-250k") else [None, "graph"]
            for state in states:
                if state == "graph":
                    # The same repository read through a commit-graph (git may refuse to write one for a
                    # damaged history; then there is none and the answers are compared again all the same).
                    subprocess.run(["git", "-C", str(repo), "commit-graph", "write", "--reachable"], env=benchlib.ENV,
                                   capture_output=True, check=False)
                elif state:
                    import repos as generated
                    generated.set_commit_graph(repo, state)
                for (case, a), (_, b) in zip(answers(mine, repo), answers(other, repo)):
                    compared += 1
                    label = f"{repo.name}{'/' + state if state else ''}: {case}"
                    if a != b and repo.name in KNOWN:
                        print(f"known difference {label}: {KNOWN[repo.name]}")
                    elif a != b:
                        differences += 1
                        print(f"DIFFERENT {label}\n  this build: {a[:300]!r}\n  other:      {b[:300]!r}")
                    elif "-v" in sys.argv:
                        print(f"same {label}: {a[:160]!r}")
        if big:
            import repos as generated
            generated.set_commit_graph(generated.history_250k(), "none")
    print(f"{compared} answers compared, {differences} different")
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
