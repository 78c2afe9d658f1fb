// @ts-check
// The records the core answers the page with, as the type checker reads them.
// Each is named after the core's record struct (src/core/commands/*.hpp) and
// lists the keys its JSON writer writes, in the same order. Every key is
// always written: a missing optional value is null, never an absent key.
// Ids are 40 lower-case hexadecimal digits; times are seconds since the epoch,
// as the author wrote them (they may lie far outside what a Date holds).
//
// Nothing here runs: other modules import these names in type comments only,
// e.g. /** @typedef {import('./records.js').CommitInfo} CommitInfo */

// ---------------------------------------------------------------- open_repo

/**
 * A local branch of open_repo's answer.
 * @typedef {object} BranchInfo
 * @property {string} name Short name ("main", "feature/x").
 * @property {boolean} is_head Whether HEAD is this branch.
 * @property {string | null} target The commit id it leads to; null when it leads to no commit.
 */

/**
 * A row of the history.
 * @typedef {object} CommitInfo
 * @property {string} id
 * @property {string} short_id The id's first ten digits.
 * @property {string} author "(unknown)" when it is not valid UTF-8.
 * @property {string} email Empty when it is not valid UTF-8.
 * @property {number} time Author time.
 * @property {string} summary "(no message)" when it is not valid UTF-8.
 * @property {string[]} parents Parent ids, first parent first.
 */

/**
 * open_repo's answer: HEAD's history, newest first in topological order.
 * @typedef {object} RepoInfo
 * @property {string} root The work tree's folder, or the git directory of a bare repository.
 * @property {string | null} head_ref HEAD's short name ("main", or "HEAD" when detached); null for an unborn HEAD or one that cannot be read.
 * @property {BranchInfo[]} branches
 * @property {CommitInfo[]} commits At most the limit asked for.
 * @property {number} total_walked How many commits the walk met (it stops at 200,000).
 * @property {boolean} truncated Whether the history goes on past `commits`.
 */

/**
 * history_page's answer: the commits at the positions asked for of HEAD's
 * history (or of its first-parent chain), in open_repo's order.
 * @typedef {object} HistoryPage
 * @property {CommitInfo[]} commits
 * @property {boolean} truncated Whether commits follow the page.
 */

/**
 * in_history's answer: for each id asked about, in order, whether it is
 * HEAD's commit or one of its ancestors (or on HEAD's first-parent chain).
 * @typedef {object} InHistory
 * @property {boolean[]} contains
 */

/**
 * One commit search_commits found: its place in HEAD's history (the place
 * history_page gives it) and its record.
 * @typedef {object} SearchMatch
 * @property {number} index
 * @property {CommitInfo} commit
 */

/**
 * search_commits' answer: the matches among the places it searched, in
 * history order. The next call starts at `searched`; `done` says the end of
 * the history was reached (`searched` is then the history's length). A call
 * stops after its limit of matches or about 100 ms of work. `total` is the
 * history's length, for a progress line.
 * @typedef {object} SearchAnswer
 * @property {SearchMatch[]} matches
 * @property {number} searched
 * @property {boolean} done
 * @property {number} total
 */

// ---------------------------------------------------------------- refs

/**
 * A branch, remote-tracking branch or tag.
 * @typedef {object} RefEntry
 * @property {string} name Short name; a remote-tracking branch's starts with its remote ("origin/main").
 * @property {string | null} target The commit id it leads to (a tag peeled); null when it leads to no commit.
 * @property {boolean} is_head Whether HEAD is this branch; false for remote-tracking branches and tags.
 */

/**
 * refs' answer.
 * @typedef {object} RefTree
 * @property {RefEntry[]} local
 * @property {RefEntry[]} remotes
 * @property {RefEntry[]} tags
 */

// ---------------------------------------------------------------- repo_status, stage_paths, unstage_paths

/**
 * What happened to a path on one side: staged entries take any but
 * "conflicted", unstaged ones any but "new" and "conflicted"; untracked
 * entries are "new", conflicted ones "conflicted".
 * @typedef {'new' | 'modified' | 'deleted' | 'renamed' | 'typechange' | 'conflicted'} StatusState
 */

/**
 * @typedef {object} StatusEntry
 * @property {string} path Relative to the work tree, with "/" between folders.
 * @property {StatusState} state
 */

/**
 * The working tree against the index and HEAD: the answer of repo_status,
 * stage_paths and unstage_paths.
 * @typedef {object} WorkingStatus
 * @property {StatusEntry[]} staged
 * @property {StatusEntry[]} unstaged
 * @property {StatusEntry[]} untracked
 * @property {StatusEntry[]} conflicted
 * @property {boolean} clean Whether all four lists are empty.
 * @property {'merge' | 'rebase' | 'cherry-pick' | 'revert' | 'bisect' | 'am' | null} [operation] The operation in progress, as git status names it.
 */

// ---------------------------------------------------------------- commit_detail, diff_file

/**
 * @typedef {'added' | 'deleted' | 'modified' | 'renamed' | 'copied' | 'typechange'} FileStatus
 */

/**
 * A file a commit changed, against its first parent.
 * @typedef {object} FileChange
 * @property {string} path
 * @property {string | null} old_path Where a renamed or copied file came from; null otherwise.
 * @property {FileStatus} status
 * @property {number} additions Lines added.
 * @property {number} deletions Lines deleted.
 * @property {boolean} binary
 */

/**
 * commit_detail's answer.
 * @typedef {object} CommitDetail
 * @property {string} id
 * @property {string} author
 * @property {string} email
 * @property {number} time Author time.
 * @property {string} committer
 * @property {string} committer_email
 * @property {number} commit_time
 * @property {string} summary
 * @property {string} body The message after its first line and the line breaks that follow it; may be empty.
 * @property {string[]} parents
 * @property {FileChange[]} files
 * @property {boolean} truncated Whether files were left out (a commit changing thousands).
 */

/**
 * A line's origin: added, deleted or context.
 * @typedef {'+' | '-' | ' '} DiffOrigin
 */

/**
 * @typedef {object} DiffLine
 * @property {DiffOrigin} origin
 * @property {string} content Without its line break.
 */

/**
 * @typedef {object} DiffHunk
 * @property {string} header The hunk's header line (its line ranges and what git writes after them), trailing white space trimmed.
 * @property {number} old_start
 * @property {number} old_lines
 * @property {number} new_start
 * @property {number} new_lines
 * @property {DiffLine[]} lines
 */

/**
 * diff_file's answer: one file of a commit against its first parent.
 * @typedef {object} FileDiff
 * @property {string} path
 * @property {string | null} old_path Where a renamed or copied file came from; null otherwise.
 * @property {boolean} binary
 * @property {DiffHunk[]} hunks None for a binary file or one moved without changes.
 * @property {boolean} truncated Whether hunks or lines were left out.
 * @property {string} [version] A working-tree file's diff only: what it was made from, passed back by a line action.
 */

/**
 * A line action's answer: the one file's status and its diff on the side
 * acted on, as they are after the change (null: not read, or no change left).
 * @typedef {object} LineAnswer
 * @property {WorkingStatus | null} status
 * @property {FileDiff | null} diff
 */

/**
 * @typedef {'file' | 'directory' | 'symlink' | 'submodule'} EntryKind
 */

/**
 * One entry of a directory at a commit, in git's tree order.
 * @typedef {object} TreeEntry
 * @property {string} name
 * @property {string} path From the repository's root, "/"-separated.
 * @property {EntryKind} kind
 * @property {number | null} size The blob's size in bytes for files and symlinks; null otherwise.
 * @property {boolean} executable A file of mode 100755.
 */

/**
 * tree_entries' answer: at most 10,000 entries.
 * @typedef {object} TreeEntries
 * @property {TreeEntry[]} entries
 * @property {boolean} truncated Whether entries past the 10,000th were left out.
 */

/**
 * file_at's answer: one file at a commit.
 * @typedef {object} FileText
 * @property {number} size The blob's size in bytes.
 * @property {boolean} binary As diff_file decides it.
 * @property {string | null} text The content as lossy UTF-8, at most 1 MiB of it (a symlink's target); null when binary.
 * @property {boolean} truncated Whether the text stops before the file's end.
 */

/**
 * @typedef {'A' | 'M' | 'D' | 'R' | 'C' | 'T'} ChangeLetter
 */

/**
 * One commit whose first-parent diff changes the file.
 * @typedef {object} FileHistoryEntry
 * @property {number} index Its place in open_repo's order (history_page's places).
 * @property {CommitInfo} commit
 * @property {string} path The file's name at that commit.
 * @property {ChangeLetter} status
 */

/**
 * file_history's answer: one call's share of the history, newest first.
 * @typedef {object} FileHistory
 * @property {FileHistoryEntry[]} entries
 * @property {number} searched Where the next call starts (`skip`); the history's length once done.
 * @property {boolean} done Whether the history's end was reached.
 * @property {string} [followed] With follow: the file's name at `searched`, the next call's `filePath`.
 */

/**
 * One line of a file and the commit that introduced it.
 * @typedef {object} BlameLine
 * @property {string} commit
 * @property {number} line Its number in that commit's file, from 1.
 * @property {string} path The file's name in that commit.
 */

/**
 * @typedef {object} BlameCommit
 * @property {string} author
 * @property {string} email
 * @property {number} time The author time, seconds since the epoch.
 * @property {string} summary
 * @property {string[]} parents
 */

/**
 * blame's answer: every line of a text file, as `git blame` attributes it.
 * @typedef {object} Blame
 * @property {BlameLine[]} lines
 * @property {Object<string, BlameCommit>} commits Each commit a line names, by id.
 * @property {boolean} truncated Whether lines past the first 1 MiB of the file were left out.
 */

/**
 * Consecutive lines of the file blamed from consecutive lines of one commit's file.
 * @typedef {object} BlameRange
 * @property {number} first Its first line in the file blamed, from 1.
 * @property {number} count
 * @property {string} commit
 * @property {number} line The first line's number in that commit's file, from 1.
 * @property {string} path The file's name in that commit.
 */

/**
 * blame_chunk's answer: the ranges attributed since `skip`, a call of about 100 ms at a time.
 * @typedef {object} BlameChunk
 * @property {BlameRange[]} ranges
 * @property {Object<string, BlameCommit>} commits Each commit these ranges name first, by id.
 * @property {number} next The next call's `skip`.
 * @property {number} attributed Lines attributed by the ranges before `next`.
 * @property {number} lines Lines answered in all.
 * @property {boolean} done Whether every line is attributed.
 * @property {boolean} truncated Whether lines past the first 1 MiB of the file were left out.
 */

// ---------------------------------------------------------------- the commands

/**
 * What each command answers with; `commit` answers the new commit's id.
 * @typedef {object} CommandAnswers
 * @property {RepoInfo} open_repo
 * @property {HistoryPage} history_page
 * @property {InHistory} in_history
 * @property {SearchAnswer} search_commits
 * @property {RefTree} refs
 * @property {WorkingStatus} repo_status
 * @property {WorkingStatus} stage_paths
 * @property {WorkingStatus} unstage_paths
 * @property {string} commit
 * @property {CommitDetail} commit_detail
 * @property {FileDiff} diff_file
 * @property {FileDiff} worktree_diff
 * @property {LineAnswer} stage_lines
 * @property {LineAnswer} discard_lines
 * @property {WorkingStatus} discard_paths
 * @property {TreeEntries} tree_entries
 * @property {FileText} file_at
 * @property {FileHistory} file_history
 * @property {Blame} blame
 * @property {BlameChunk} blame_chunk
 */

/**
 * `window.__VOSTREL__`, which the shell puts in the page before any page
 * script runs. `invoke` resolves with the command's record or rejects with
 * the core's error string itself (not an Error). `dialog` is there when the
 * shell has a folder picker; `open` resolves with the path picked or null.
 * @typedef {object} VostrelBridge
 * @property {<C extends keyof CommandAnswers>(command: C, args: object) => Promise<CommandAnswers[C]>} invoke
 * @property {{open: (options: {directory?: boolean, multiple?: boolean, title?: string}) => Promise<string | null>}} [dialog]
 */

export {};
