#!/usr/bin/env python3
"""Mutation testing for the shape library: applies one small change at a time
to a source file, rebuilds, and runs a test suite (the dev preset's, or
--preset's). A mutant that the suite lets pass is a behaviour the tests do
not pin down (or a change no caller can see: judge each survivor).

  tools/mutate.py [--jobs N] [--only REGEX] FILE...

Each worker has its own copy of the tree (under --work, default a temporary
folder) and its own build of the preset. A mutant that does not compile is
stillborn, and one whose objects come out as before (code the build leaves
out, or a change the compiler sees through) is counted apart; one that makes
the suite fail or run past --timeout seconds is killed. Prints one line per
survivor and a score per file.
"""
import argparse
import concurrent.futures
import filecmp
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Whole-token swaps: each name in a group becomes each other name of it.
NAME_GROUPS = [
    ["EINTR", "EAGAIN", "EPIPE", "EFBIG", "EINVAL", "ENOMEM"],
    ["SIGPIPE", "SIGXFSZ"],
    ["POLLOUT", "POLLIN", "POLLHUP", "POLLERR", "POLLNVAL"],
    ["true", "false"],
    ["SIG_BLOCK", "SIG_SETMASK", "SIG_UNBLOCK"],
    ["PTHREAD_CANCEL_DISABLE", "PTHREAD_CANCEL_ENABLE"],
    ["S_ISSOCK", "S_ISFIFO", "S_ISCHR"],
    ["SI_USER", "SI_QUEUE", "SI_TKILL"],
    ["readable", "writable"],
    ["std::min", "std::max"],
]
# Operator replacements, by regular expression on code (not in strings).
OPERATORS = [
    (r"==", ["!="]),
    (r"!=", ["=="]),
    (r"(?<![<>=!-])<=", ["<", "=="]),
    (r"(?<![<>=!-])>=", [">", "=="]),
    (r"(?<![<>=-])<(?![<=])", ["<=", ">"]),
    (r"(?<![<>=-])>(?![>=])", [">=", "<"]),
    (r"&&", ["||"]),
    (r"\|\|", ["&&"]),
    (r"(?<![+])\+(?![+=])", ["-"]),
    (r"(?<![-])-(?![->=])", ["+"]),
    (r"(?<![/*])\*(?![/=])", ["/"]),
    (r"(?<![/*])/(?![/*=])", ["*"]),
    (r"\+\+", ["--"]),
    (r"!(?!=)", [""]),
]
INTEGER = re.compile(r"(?<![\w.])(\d[\d']*)(?![\w.'])")


def code_part(line):
    """The line without a trailing // comment and with string literals blanked."""
    out, i, quote = [], 0, None
    while i < len(line):
        c = line[i]
        if quote:
            out.append(" " if c != quote else c)
            if c == "\\":
                out.append(" ")
                i += 1
            elif c == quote:
                quote = None
        elif c in "\"'" and not (c == "'" and i > 0 and line[i - 1].isdigit()):
            quote = c
            out.append(c)
        elif line.startswith("//", i):
            break
        else:
            out.append(c)
        i += 1
    return "".join(out)


def mutants(path):
    """(line number, description, new text of the file) for each mutant."""
    with open(path) as f:
        lines = f.read().split("\n")
    for n, line in enumerate(lines):
        code = code_part(line)
        stripped = code.strip()
        if not stripped or stripped.startswith("#") or stripped.startswith("static_assert"):
            continue

        def variant(start, end, text, what):
            new = lines[:n] + [line[:start] + text + line[end:]] + lines[n + 1 :]
            return (n + 1, what, "\n".join(new))

        for group in NAME_GROUPS:
            for name in group:
                for m in re.finditer(r"(?<![\w:])" + re.escape(name) + r"(?!\w)", code):
                    for other in group:
                        if other != name:
                            yield variant(m.start(), m.end(), other, f"{name} -> {other}")
        for pattern, replacements in OPERATORS:
            for m in re.finditer(pattern, code):
                # Leave templates, includes, pointers and references alone.
                if m.group() in "<>" and re.search(r"(template|std::\w+|static_cast|reinterpret_cast|array|span)\s*$", code[: m.start()]):
                    continue
                # A template's argument list: <type> with no operator inside.
                if m.group() == "<" and re.match(r"[\w:\s,*]*>", code[m.end() :]) and re.search(r"\w\s*$", code[: m.start()]):
                    continue
                if m.group() == ">" and re.search(r"\w\s*<[\w:\s,*]*$", code[: m.start()]):
                    continue
                if m.group() == "*" and re.match(r"\s*[\w(&]", code[m.end():]) and re.search(r"(\(|,|=|return|^)\s*$", code[: m.start()]):
                    continue  # a dereference
                for r in replacements:
                    yield variant(m.start(), m.end(), r, f"'{m.group()}' -> '{r}'")
        for m in INTEGER.finditer(code):
            value = int(m.group(1).replace("'", ""))
            for other in sorted({value + 1, value - 1 if value > 0 else 1, 0 if value != 0 else 1}):
                yield variant(m.start(), m.end(), str(other), f"{m.group(1)} -> {other}")
        if stripped.endswith(";") and not re.match(r"(return\b|using\b|namespace\b|class\b|struct\b|friend\b)", stripped):
            yield (n + 1, "statement deleted", "\n".join(lines[:n] + [""] + lines[n + 1 :]))
        if stripped == "return;":
            yield (n + 1, "return deleted", "\n".join(lines[:n] + [""] + lines[n + 1 :]))
        m = re.match(r"(\s*(?:\} else )?(?:if|while) \()(.*)(\) \{)\s*$", code)
        if m:
            yield variant(len(m.group(1)), len(m.group(1)) + len(m.group(2)), f"!({m.group(2)})", "condition negated")
        following = lines[n + 1] if n + 1 < len(lines) else ""
        if (stripped.endswith(";") and code_part(following).strip().endswith(";")
                and len(line) - len(line.lstrip()) == len(following) - len(following.lstrip())
                and not re.match(r"(return\b|using\b|namespace\b|class\b|struct\b|friend\b|const\b)", stripped)
                and not re.match(r"\s*(return\b|const\b)", following)):
            yield (n + 1, "statements swapped", "\n".join(lines[:n] + [following, line] + lines[n + 2 :]))
        m = re.match(r"(\s*)return (.+);\s*$", code)
        if m and m.group(2) not in ("0", "true", "false", "{}"):
            for value in ("0", "true", "false", "{}"):
                yield variant(len(m.group(1)) + 7, len(m.group(1)) + 7 + len(m.group(2)), value, f"return {value}")


def run(command, cwd, timeout=None):
    """The command's exit code, or None where it ran past `timeout` seconds. It runs in a session of its own,
    which is killed whole on a time-out, so that no test program of a mutant that hung lives on (the tests'
    own children, in sessions of their own or not, end with the test that started them)."""
    with subprocess.Popen(command, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          start_new_session=True) as process:
        try:
            return process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
            return None


class Worker:
    def __init__(self, work, index, test_jobs, preset, build_type=None, tests=None, label=None, defines=(),
                 targets=()):
        self.tree = os.path.join(work, f"tree{index}")
        self.build = os.path.join(self.tree, "build", preset)
        self.test_jobs = test_jobs
        self.tests = tests
        self.label = label
        self.original_objects = {}  # per source, the objects it compiles to unchanged
        # What each mutant rebuilds: the targets that the judging tests run,
        # or everything.
        self.build_command = ["cmake", "--build", self.build] + [arg for t in targets for arg in ("--target", t)]
        # The tree as it is now (a kept one is brought up to date; the
        # build then redoes only what changed).
        files = subprocess.run(["git", "ls-files", "-co", "--exclude-standard"], cwd=ROOT, check=True,
                               capture_output=True, text=True).stdout.split()
        for name in files:
            source, target = os.path.join(ROOT, name), os.path.join(self.tree, name)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            if not os.path.exists(target) or not filecmp.cmp(source, target, shallow=False):
                shutil.copy2(source, target)
        # Each test's time limit cut to 30 s: a mutant that makes the report
        # wait for ever then costs less.
        configure = ["cmake", "--preset", preset, "-DAREA_TEST_TIMEOUT=30"]
        if build_type:
            configure.append(f"-DCMAKE_BUILD_TYPE={build_type}")
        configure += [f"-D{define}" for define in defines]
        subprocess.run(configure, cwd=self.tree, check=True, stdout=subprocess.DEVNULL)
        subprocess.run(self.build_command, cwd=self.tree, check=True, stdout=subprocess.DEVNULL)

    def objects(self, relative):
        """The bytes of the build's objects: the same as the original's when a
        mutant of `relative` sits in code this build leaves out (a source
        compiles to objects named after it; a header may reach any)."""
        name = os.path.basename(relative) + ".o"
        found = {}
        for folder, _, files in os.walk(self.build):
            for f in files:
                if f == name or (f.endswith(".o") and not relative.endswith((".cpp", ".c"))):
                    with open(os.path.join(folder, f), "rb") as o:
                        found[os.path.join(folder, f)] = o.read()
        return found

    def trial(self, relative, text, timeout):
        """'stillborn', 'unchanged', 'killed' or 'survived'."""
        if relative not in self.original_objects:
            self.original_objects[relative] = self.objects(relative)
        path = os.path.join(self.tree, relative)
        with open(path) as f:
            original = f.read()
        try:
            with open(path, "w") as f:
                f.write(text)
            if run(self.build_command, self.tree) != 0:
                return "stillborn"
            if self.objects(relative) == self.original_objects[relative]:
                return "unchanged"
            command = ["ctest", "--test-dir", self.build, "-j", str(self.test_jobs), "--stop-on-failure", "-Q"]
            if self.tests:
                command += ["-R", self.tests]
            if self.label:
                command += ["-L", self.label]
            code = run(command, self.tree, timeout)
            return "survived" if code == 0 else "killed"
        finally:
            with open(path, "w") as f:
                f.write(original)
            os.utime(path)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("files", nargs="+")
    parser.add_argument("--jobs", type=int, default=2, help="mutants tried at once")
    parser.add_argument("--preset", default="dev", help="the configure preset whose suite judges")
    parser.add_argument("--build-type", help="CMAKE_BUILD_TYPE for the workers' builds (RelWithDebInfo for "
                        "quicker suites), instead of the preset's")
    parser.add_argument("--define", action="append", default=[], metavar="NAME=VALUE",
                        help="a cache variable for the workers' builds (repeatable), e.g. CMAKE_CXX_FLAGS=-DX")
    parser.add_argument("--tests", help="only the tests whose names match this regex (ctest -R) judge, for a "
                        "quicker run on a file that only they reach")
    parser.add_argument("--label", help="only the tests with a label that matches this regex (ctest -L) judge: "
                        "each test program's tests carry its name (output_test, scripted_output_test, ...)")
    parser.add_argument("--target", action="append", default=[], help="build only this target for each mutant "
                        "(repeatable): the programs that the judging tests run, e.g. format_prove and "
                        "format_check with --label proof")
    parser.add_argument("--test-jobs", type=int, default=6, help="ctest -j for each")
    parser.add_argument("--timeout", type=int, default=150, help="seconds a suite may run")
    parser.add_argument("--only", help="only mutants whose line number and description match")
    parser.add_argument("--work", help="where the workers' trees live (kept, for reuse)")
    parser.add_argument("--list", action="store_true", help="list the mutants, run nothing")
    parser.add_argument("--from-line", type=int, default=0, help="only mutants at or after this line")
    args = parser.parse_args()

    todo = []
    for name in args.files:
        relative = os.path.relpath(os.path.abspath(name), ROOT)
        for line, what, text in mutants(os.path.join(ROOT, relative)):
            label = f"{relative}:{line}: {what}"
            if args.only and not re.search(args.only, label) or line < args.from_line:
                continue
            todo.append((relative, label, text))
    if args.list:
        for _, label, _ in todo:
            print(label)
        print(f"{len(todo)} mutants")
        return 0

    work = args.work or tempfile.mkdtemp(prefix="mutate-")
    workers = [Worker(work, i, args.test_jobs, args.preset, args.build_type, args.tests, args.label, args.define,
                      args.target)
               for i in range(args.jobs)]
    free = list(workers)
    lock = threading.Condition()
    results = []  # (file, outcome), one per mutant tried

    def attempt(item):
        relative, label, text = item
        with lock:
            lock.wait_for(lambda: free)
            worker = free.pop()
        try:
            outcome = worker.trial(relative, text, args.timeout)
        finally:
            with lock:
                free.append(worker)
                lock.notify()
        with lock:
            results.append((relative, outcome))
            if outcome == "survived":
                print(f"survived: {label}", flush=True)
            if len(results) % 25 == 0:
                print(f"({len(results)} of {len(todo)} tried)", flush=True)
        return outcome

    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        list(pool.map(attempt, todo))

    for name in sorted({relative for relative, _, _ in todo}):
        outcomes = [outcome for relative, outcome in results if relative == name]
        killed, survived = outcomes.count("killed"), outcomes.count("survived")
        total = killed + survived
        score = f"{100 * killed / total:.1f}%" if total else "-"
        print(f"{name}: {killed} of {total} killed ({score}), {outcomes.count('stillborn')} stillborn, "
              f"{outcomes.count('unchanged')} with objects unchanged (code this build leaves out, or a change the "
              "compiler sees through)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
