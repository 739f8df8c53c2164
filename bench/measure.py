"""Measures Tessaline against the least a WebKitGTK window costs and against WebKit's MiniBrowser.

Run through bench/run, which provides a display and a session bus. Everything is measured from
outside the programs: start-up through the fixture server's request log, memory and CPU through
/proc, extra screens through keys sent with xdotool (X11 only).
"""

import argparse
import ctypes
import os
import platform as host
import re
import resource
import shlex
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass, field

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CHROMIUM = "chromium"
# Kept in step with platform/webkit/webkit_web_view_factory.h: every program presents itself the same way.
USER_AGENT = ("Mozilla/5.0 (Linux; Android 10; Pixel 3) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/90.0.4430.210 Mobile Safari/537.36")
HOME_BEACON = "GET /__beacon?page=%2Fapp-home%2F"
HOME_REQUEST = "GET /app-home/"
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
MB = 1024.0  # smaps reports kB
# A page is still once the whole tree has used at most this much CPU (2 % of a core) in each of
# this many seconds in a row.
QUIET_TICKS = max(1, round(0.02 * CLOCK_TICKS))
QUIET_SECONDS = 2

GOAL_START_RATIO = 1.05
# Against the floor drawn the way Tessaline draws on a display without a GPU (GTK's cairo renderer,
# WebKit without compositing): ours starts GTK without OpenGL there, which the floor does not.
GOAL_START_DRAWN_RATIO = 0.92
# The window's first frame, as a share of the same run's time to the home page loaded.
GOAL_FRAME_SHARE = 0.45
DRAWN_AS_OURS = "floor-drawn-as-ours"
GOAL_MEMORY_RATIO = 1.05
GOAL_SCREEN_MB = 25.0
GOAL_IDLE_PERCENT = 1.0
GOAL_REDRAW_MS = 50.0


def minibrowser():
    """WebKit's own browser, which Debian ships beside WebKitGTK's helper processes."""
    libdir = subprocess.run(["pkg-config", "--variable=libdir", "webkitgtk-6.0"],
                            capture_output=True, text=True).stdout.strip()
    return os.path.join(libdir, "webkitgtk-6.0", "MiniBrowser")


def say(message):
    print(f"bench: {message}", file=sys.stderr, flush=True)


# --- the process tree -----------------------------------------------------------------------

def read_stat(pid):
    """(comm, state, ppid, utime+stime in ticks) of a process, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            text = f.read()
    except OSError:
        return None
    comm = text[text.index("(") + 1:text.rindex(")")]
    rest = text[text.rindex(")") + 2:].split()
    return comm, rest[0], int(rest[1]), int(rest[11]) + int(rest[12])


def all_stats():
    stats = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            stat = read_stat(int(entry))
            if stat:
                stats[int(entry)] = stat
    return stats


def descendants(root, exclude=()):
    """Every process below root, skipping the subtrees of `exclude`."""
    stats = all_stats()
    children = {}
    for pid, (_, _, ppid, _) in stats.items():
        children.setdefault(ppid, []).append(pid)
    found, todo = {}, list(children.get(root, []))
    while todo:
        pid = todo.pop()
        if pid in exclude:
            continue
        found[pid] = stats[pid]
        todo.extend(children.get(pid, []))
    return found


def memory_kb(pid):
    """(PSS, USS) of a process. PSS charges each shared page to its sharers in part, so it moves
    when unrelated processes that map the same libraries come and go; USS, the pages this process
    alone has, does not."""
    pss = uss = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    pss = int(line.split()[1])
                elif line.startswith(("Private_Clean:", "Private_Dirty:")):
                    uss += int(line.split()[1])
    except OSError:
        pass
    return pss, uss


def kind_of(pid, comm, ui_pid):
    if pid == ui_pid:
        return "ui"
    if comm.startswith("WebKitWebProces"):
        return "web"
    if comm.startswith("WebKitNetworkPr"):
        return "network"
    if comm.startswith("WebKitGPUProces"):
        return "gpu"
    if comm in ("bwrap", "xdg-dbus-proxy"):
        return "sandbox"
    return "other"


# --- the fixture server -----------------------------------------------------------------------

class LineLog:
    """A helper program's output, with the moment each line reached us."""

    def __init__(self, command, stream):
        self.lines = []
        self.changed = threading.Condition()
        pipes = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, stream: subprocess.PIPE}
        self.proc = subprocess.Popen(command, text=True, bufsize=1, **pipes)
        self.stream = getattr(self.proc, stream)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.stream:
            stamp = time.monotonic()
            with self.changed:
                self.lines.append((stamp, line.rstrip("\n")))
                self.changed.notify_all()

    def mark(self):
        with self.changed:
            return len(self.lines)

    def wait_for(self, text, after, timeout, alive=lambda: True):
        """The time the first line containing text arrived after line `after`, or None."""
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                for i in range(after, len(self.lines)):
                    if text in self.lines[i][1]:
                        return self.lines[i][0], i + 1
                after = len(self.lines)
                left = deadline - time.monotonic()
                if left <= 0 or not alive():
                    return None, after
                self.changed.wait(min(left, 0.2))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Server(LineLog):
    """The fixture server, with the moment each logged request line reached us."""

    def __init__(self, program, port_file):
        super().__init__([program, "--log", "--port-file", port_file], "stderr")
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if os.path.exists(port_file) and open(port_file).read().strip():
                self.port = int(open(port_file).read())
                return
            if self.proc.poll() is not None:
                raise RuntimeError("the fixture server exited at start")
            time.sleep(0.05)
        raise RuntimeError("the fixture server did not report its port")


class FrameWatch(LineLog):
    """The X server's word on top-level windows: when one was mapped, and first drawn into."""

    def __init__(self, program):
        super().__init__([program], "stdout")
        ready, _ = self.wait_for("ready", 0, 10)
        if ready is None:
            raise RuntimeError("the first-frame watch did not start (is the X Damage extension there?)")


class WaylandFrames:
    """A Wayland client's first frame, from the requests it sends to the compositor (libwayland's
    WAYLAND_DEBUG=client trace on its stderr): the first buffer committed to a top-level surface.
    On Wayland a window is mapped by that commit, so its map and its first frame are one moment.
    Lines that are not the trace go on to the run's log."""

    # libwayland writes an object as interface@id, and from 1.22 on as interface#id.
    REQUEST = re.compile(r"-> (\w+)[@#](\d+)\.(\w+)\((.*)\)\s*$")

    def __init__(self, stream, log):
        self.log = log
        self.frame = None
        self.changed = threading.Condition()
        self.xdg_surfaces = {}  # xdg_surface id -> wl_surface id
        self.toplevels = set()  # wl_surface ids
        self.attached = set()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            stamp = time.monotonic()
            request = self.REQUEST.search(line)
            if not request:
                if not re.match(r"\[\s*[\d.]+\]", line):
                    try:
                        self.log.write(line)
                    except ValueError:  # the run is over and its log closed
                        pass
                continue
            if self.frame is None:
                self._request(stamp, *request.groups())

    def _request(self, stamp, interface, number, name, arguments):
        ids = re.findall(r"(\w+)[@#](\d+)", arguments)
        if interface == "xdg_wm_base" and name == "get_xdg_surface" and len(ids) == 2:
            self.xdg_surfaces[ids[0][1]] = ids[1][1]
        elif interface == "xdg_surface" and name == "get_toplevel" and number in self.xdg_surfaces:
            self.toplevels.add(self.xdg_surfaces[number])
        elif interface == "wl_surface" and number in self.toplevels:
            if name == "attach":
                (self.attached.add if ids and ids[0][0] == "wl_buffer" else self.attached.discard)(number)
            elif name == "commit" and number in self.attached:
                with self.changed:
                    self.frame = stamp
                    self.changed.notify_all()

    def first_frame(self, timeout):
        deadline = time.monotonic() + timeout
        with self.changed:
            while self.frame is None and time.monotonic() < deadline:
                self.changed.wait(min(0.2, max(0.0, deadline - time.monotonic())))
            return self.frame


# --- one run of one program ----------------------------------------------------------------------

@dataclass
class Run:
    start_ms: float = None
    request_ms: float = None
    pss_kb: int = None
    pss_by_kind: dict = field(default_factory=dict)
    uss_kb: int = None
    idle_percent: float = None
    quiet_ms: float = None
    still_pss_kb: int = None
    still_by_kind: dict = field(default_factory=dict)
    screen_slope_kb: float = None
    screen_pss_kb: list = field(default_factory=list)
    screen_slope_by_kind: dict = field(default_factory=dict)
    screen_load_ms: list = field(default_factory=list)
    web_processes_after_screens: int = None
    map_ms: float = None
    frame_ms: float = None
    frame_share: float = None
    error: str = None


@dataclass
class Program:
    name: str
    command: list
    screens: bool = False
    # Programs that only show what extra screens cost WebKit itself stay out of the main table.
    main_table: bool = True
    runs: list = field(default_factory=list)


class Bench:
    def __init__(self, args, server, watch, env):
        # watch: the X server's frame watch, or None on Wayland, where each run's own trace tells.
        self.args = args
        self.server = server
        self.watch = watch
        self.env = env
        self.me = os.getpid()

    def run_processes(self):
        """Everything this driver started that is still there, the server and the watch aside."""
        helpers = {self.server.proc.pid} | ({self.watch.proc.pid} if self.watch else set())
        return descendants(self.me, exclude=helpers)

    def tree_memory(self, ui_pid):
        """The tree's PSS, its PSS by process kind, and its USS."""
        by_kind, uss = {}, 0
        for pid, (comm, state, _, _) in self.run_processes().items():
            if state == "Z":
                continue
            kind = kind_of(pid, comm, ui_pid)
            pss, private = memory_kb(pid)
            by_kind[kind] = by_kind.get(kind, 0) + pss
            uss += private
        return sum(by_kind.values()), by_kind, uss

    def tree_pss(self, ui_pid):
        total, by_kind, _ = self.tree_memory(ui_pid)
        return total, by_kind

    def tree_ticks(self):
        return {pid: ticks for pid, (_, _, _, ticks) in self.run_processes().items()}

    def xdotool(self, *arguments):
        subprocess.run(["xdotool", *arguments], env=self.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10)



    def once(self, program, scratch):
        env = dict(self.env)
        for name in ("data", "cache", "config", "runtime", "tmp"):
            os.makedirs(os.path.join(scratch, name), mode=0o700)
        env.update(XDG_DATA_HOME=f"{scratch}/data", XDG_CACHE_HOME=f"{scratch}/cache",
                   XDG_CONFIG_HOME=f"{scratch}/config", XDG_RUNTIME_DIR=f"{scratch}/runtime",
                   TMPDIR=f"{scratch}/tmp")
        run = Run()
        log = open(os.path.join(scratch, "program.log"), "w")
        mark = self.server.mark()
        frames = self.watch.mark() if self.watch else None
        if not self.watch:
            env["WAYLAND_DEBUG"] = "client"
        started = time.monotonic()
        proc = subprocess.Popen([c.replace("{scratch}", scratch) for c in program.command],
                                env=env, stdout=log, stderr=log if self.watch else subprocess.PIPE,
                                stdin=subprocess.DEVNULL, start_new_session=True, text=True,
                                errors="replace")
        trace = None if self.watch else WaylandFrames(proc.stderr, log)
        try:
            alive = lambda: proc.poll() is None
            # The page's own request splits the start in two: the program's way to its first
            # request, and the engine's way from there to the load event.
            requested, _ = self.server.wait_for(HOME_REQUEST, mark, self.args.timeout, alive)
            loaded, mark = self.server.wait_for(HOME_BEACON, mark, self.args.timeout, alive)
            if loaded is None:
                run.error = "no home page beacon" + ("" if alive() else f" (exit {proc.returncode})")
                return run
            run.start_ms = (loaded - started) * 1000
            run.request_ms = None if requested is None else (requested - started) * 1000
            # Windows of earlier runs are gone by now, so the first ones after the spawn are this
            # program's.
            if self.watch:
                mapped, _ = self.watch.wait_for("map ", frames, 5)
                drawn, _ = self.watch.wait_for("frame ", frames, 5)
            else:
                mapped = drawn = trace.first_frame(5)
            run.map_ms = None if mapped is None else (mapped - started) * 1000
            run.frame_ms = None if drawn is None else (drawn - started) * 1000
            run.frame_share = None if drawn is None else run.frame_ms / run.start_ms

            time.sleep(self.args.settle)
            run.pss_kb, run.pss_by_kind, run.uss_kb = self.tree_memory(proc.pid)

            # The load event comes before the page's first frames are painted, which on a software
            # renderer can take seconds more; idle is measured once the page is still.
            quiet = self.wait_quiet(self.args.quiet_timeout)
            run.quiet_ms = None if quiet is None else (quiet - loaded) * 1000
            if program.main_table:
                before = self.tree_ticks()
                t0 = time.monotonic()
                time.sleep(self.args.idle)
                after = self.tree_ticks()
                elapsed = time.monotonic() - t0
                ticks = sum(t - before.get(pid, 0) for pid, t in after.items())
                run.idle_percent = ticks / CLOCK_TICKS / elapsed * 100
            run.still_pss_kb, run.still_by_kind = self.tree_pss(proc.pid)

            if program.screens and self.args.screens > 0:
                self.extra_screens(proc, run, mark)
            return run
        finally:
            self.stop(proc)
            log.close()

    def extra_screens(self, proc, run, mark):
        # Without a window manager the keyboard follows the pointer, so it goes over the window.
        try:
            self.xdotool("mousemove", "200", "400")
        except (subprocess.SubprocessError, OSError) as failure:
            run.error = f"xdotool failed: {failure}"
            return
        points = [run.still_pss_kb]
        kinds = [run.still_by_kind]
        for _ in range(self.args.screens):
            pressed = time.monotonic()
            try:
                self.xdotool("key", "alt+Home")
            except (subprocess.SubprocessError, OSError) as failure:
                run.error = f"xdotool failed: {failure}"
                return
            loaded, mark = self.server.wait_for(HOME_BEACON, mark, self.args.timeout,
                                                lambda: proc.poll() is None)
            if loaded is None:
                run.error = f"screen {len(points)} never loaded"
                return
            run.screen_load_ms.append((loaded - pressed) * 1000)
            # Every point is taken on a still page, as the first one was.
            time.sleep(self.args.screen_settle)
            self.wait_quiet(self.args.quiet_timeout)
            total, by_kind = self.tree_pss(proc.pid)
            points.append(total)
            kinds.append(by_kind)
        run.screen_pss_kb = points
        run.screen_slope_kb = slope(points)
        run.screen_slope_by_kind = {k: slope([p.get(k, 0) for p in kinds]) for k in set().union(*kinds)}
        run.web_processes_after_screens = sum(
            1 for pid, (comm, state, _, _) in self.run_processes().items()
            if kind_of(pid, comm, proc.pid) == "web" and state != "Z")

    def wait_quiet(self, timeout):
        """Waits until the tree has used at most QUIET_TICKS of CPU in each of QUIET_SECONDS
        seconds in a row; the moment that began, or None when it did not happen within timeout.
        One quiet second is not enough: WebKit pauses between its first paints and a burst of
        frames that follows them."""
        deadline = time.monotonic() + timeout
        before, since, quiet = self.tree_ticks(), time.monotonic(), 0
        while time.monotonic() < deadline:
            time.sleep(1.0)
            after = self.tree_ticks()
            used = sum(t - before.get(pid, 0) for pid, t in after.items())
            before = after
            if used > QUIET_TICKS:
                since, quiet = time.monotonic(), 0
                continue
            quiet += 1
            if quiet >= QUIET_SECONDS:
                return since
        return None

    def stop(self, proc):
        """Ends the run's whole tree: its process group, and anything that left it."""
        for sig, grace in ((signal.SIGTERM, 3.0), (signal.SIGKILL, 5.0)):
            try:
                os.killpg(proc.pid, sig)
            except ProcessLookupError:
                pass
            for pid in self.run_processes():
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    pass
            deadline = time.monotonic() + grace
            while time.monotonic() < deadline:
                proc.poll()
                self.reap()
                if not self.run_processes():
                    return
                time.sleep(0.05)
        left = self.run_processes()
        if left:
            raise RuntimeError(f"processes outlived their run: {left}")

    def reap(self):
        # This driver is a subreaper, so helpers whose parent died first end up as its children.
        for pid, (_, state, ppid, _) in self.run_processes().items():
            if state == "Z" and ppid == self.me:
                try:
                    os.waitpid(pid, os.WNOHANG)
                except ChildProcessError:
                    pass


def slope(points):
    """Least-squares slope of points taken at x = 0, 1, 2, ..."""
    n = len(points)
    mean_x = (n - 1) / 2
    mean_y = sum(points) / n
    num = sum((x - mean_x) * (y - mean_y) for x, y in enumerate(points))
    den = sum((x - mean_x) ** 2 for x in range(n))
    return num / den


# --- the build -----------------------------------------------------------------------------------

def cmake(build, log, *arguments):
    with open(log, "a") as out:
        status = subprocess.run(["cmake", *arguments], cwd=REPO, stdout=out, stderr=out).returncode
    if status != 0:
        with open(log) as f:
            sys.stderr.write("".join(f.readlines()[-60:]))
        raise SystemExit(f"bench: cmake {' '.join(arguments)} failed (log: {log})")


def configure(build, log, home=None):
    options = ["-S", REPO, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DTESSALINE_BUILD_BENCH=ON",
               "-DTESSALINE_BUILD_TESTS=ON", "-DTESSALINE_SANITIZE=OFF"]
    if home:
        options.append(f"-DTESSALINE_HOME_URL={home}")
    cmake(build, log, *options)


def build_targets(build, log, *targets):
    cmake(build, log, "--build", build, f"-j{os.cpu_count() or 2}", "--target", *targets)


# --- the report ----------------------------------------------------------------------------------

def machine():
    def first(path, pattern):
        try:
            with open(path) as f:
                for line in f:
                    m = re.match(pattern, line)
                    if m:
                        return m.group(1).strip()
        except OSError:
            pass
        return "?"

    def output(*command):
        try:
            return subprocess.run(command, capture_output=True, text=True).stdout.strip() or "?"
        except OSError:
            return "?"

    memory_kb = int(first("/proc/meminfo", r"MemTotal:\s+(\d+)") or 0)
    model = first("/proc/cpuinfo", r"model name\s*:(.*)")
    return [
        ("system", first("/etc/os-release", r'PRETTY_NAME="?([^"]*)"?')),
        ("kernel", host.release()),
        ("cpu", f"{model}, {os.cpu_count()} cores (nproc {output('nproc')})"),
        ("memory", f"{memory_kb / 1024 / 1024:.1f} GiB"),
        ("WebKitGTK", output("pkg-config", "--modversion", "webkitgtk-6.0")),
        ("GTK", output("pkg-config", "--modversion", "gtk4")),
        ("display", display()),
        ("environment", "the same for every program: the caller's WEBKIT_*, JSC_*, GTK_*, GDK_*, GSK_*, "
         f"LIBGL_* and MESA_* variables dropped, GDK_BACKEND={backend()}, fresh XDG folders and TMPDIR per "
         "run" + (", WAYLAND_DEBUG=client for the first frame" if backend() == "wayland" else "")),
    ]


def backend():
    return "wayland" if os.environ.get("TESSALINE_BENCH_WAYLAND") else "x11"


def display():
    if backend() == "wayland":
        version = subprocess.run(["mutter", "--version"], capture_output=True, text=True).stdout.split("\n")[0]
        return f"{version or 'mutter'}, headless, Wayland without X11 (software rendering)"
    if os.environ.get("TESSALINE_BENCH_XVFB"):
        return "Xvfb (software rendering)"
    return f"DISPLAY={os.environ.get('DISPLAY', '?')}"


def cpu_busy():
    with open("/proc/stat") as f:
        values = [int(v) for v in f.readline().split()[1:]]
    idle = values[3] + values[4]
    return sum(values) - idle, sum(values)


def own_cpu_seconds():
    total = 0.0
    for who in (resource.RUSAGE_SELF, resource.RUSAGE_CHILDREN):
        usage = resource.getrusage(who)
        total += usage.ru_utime + usage.ru_stime
    return total


def med(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def spread(values, scale=1.0, digits=0):
    values = [v for v in values if v is not None]
    if len(values) < 2:
        return ""
    return f" ({min(values) * scale:.{digits}f}–{max(values) * scale:.{digits}f})"


def fmt(value, scale=1.0, digits=0, unit=""):
    return "–" if value is None else f"{value * scale:.{digits}f}{unit}"


def ratio(a, b):
    return None if a is None or b in (None, 0) else a / b


def verdict(ok):
    return "–" if ok is None else ("PASS" if ok else "MISS")


def report(all_programs, redraws, args, busy_share, started_at):
    programs = [p for p in all_programs if p.main_table]
    by_name = {p.name: p for p in programs}
    ours, floor, drawn = by_name.get("ours"), by_name.get("floor"), by_name.get(DRAWN_AS_OURS)

    def metric(p, attribute):
        return med([getattr(r, attribute) for r in p.runs])

    out = []
    out.append(f"Tessaline benchmark, {started_at}")
    out.append("")
    for key, value in machine():
        out.append(f"- {key}: {value}")
    out.append("- Mesa's shader cache: " + ("one for all runs, filled by the warm-up round (--keep-shader-cache)"
                                           if args.keep_shader_cache else
                                           "empty at each run's start, as it lives under XDG_CACHE_HOME"))
    if busy_share is not None:
        out.append(f"- other work on the machine during the runs (the display server included): {busy_share:.0f} % of "
                   "all cores")
    out.append(f"- {args.runs} runs of each program in turns after {args.warmup} discarded warm-up "
               f"round(s); medians, with (min–max) of the runs")
    failed = [f"{p.name} run {i + 1}: {r.error}" for p in programs for i, r in enumerate(p.runs) if r.error]
    for line in failed:
        out.append(f"- failed: {line}")
    out.append("")

    header = ["metric"] + [p.name for p in programs]
    if floor:
        header.append("ours/floor")
    if drawn:
        header.append("ours/floor drawn as ours")
    if "minibrowser" in by_name:
        header.append("ours/MiniBrowser")
    header += ["goal", "result"]
    rows = []

    def row(label, attribute, scale, digits, unit, goal, judge):
        cells = [label]
        for p in programs:
            values = [getattr(r, attribute) for r in p.runs]
            cells.append(fmt(med(values), scale, digits, unit) + spread(values, scale, digits))
        m_ours = metric(ours, attribute) if ours else None
        if floor:
            cells.append(fmt(ratio(m_ours, metric(floor, attribute)), digits=2))
        if drawn:
            cells.append(fmt(ratio(m_ours, metric(drawn, attribute)), digits=2))
        if "minibrowser" in by_name:
            cells.append(fmt(ratio(m_ours, metric(by_name["minibrowser"], attribute)), digits=2))
        cells += [goal, verdict(judge(m_ours))]
        rows.append(cells)

    floor_start = metric(floor, "start_ms") if floor else None
    floor_pss = metric(floor, "pss_kb") if floor else None
    drawn_start = metric(drawn, "start_ms") if drawn else None

    def start_goals(v):
        verdicts = [v <= limit for limit in (GOAL_START_RATIO * floor_start if floor_start else None,
                                              GOAL_START_DRAWN_RATIO * drawn_start if drawn_start else None)
                    if v is not None and limit is not None]
        return all(verdicts) if verdicts else None

    row("cold start to home page loaded", "start_ms", 1, 0, " ms",
        f"≤ {GOAL_START_RATIO} × floor, ≤ {GOAL_START_DRAWN_RATIO} × floor drawn as ours", start_goals)
    row("  of which: spawn to the page's first request", "request_ms", 1, 0, " ms", "", lambda v: None)
    row("spawn to the window's map", "map_ms", 1, 0, " ms", "", lambda v: None)
    row("spawn to the window's first frame", "frame_ms", 1, 0, " ms", "", lambda v: None)
    row("  first frame / home page loaded, same run", "frame_share", 1, 2, "",
        f"ours ≤ {GOAL_FRAME_SHARE}", lambda v: None if v is None else v <= GOAL_FRAME_SHARE)
    row("memory after load (PSS, whole tree)", "pss_kb", 1 / MB, 1, " MB",
        f"≤ {GOAL_MEMORY_RATIO} × floor",
        lambda v: None if v is None or floor_pss is None else v <= GOAL_MEMORY_RATIO * floor_pss)
    row("  same, USS (private pages only)", "uss_kb", 1 / MB, 1, " MB", "", lambda v: None)
    row("memory when still (after the idle period)", "still_pss_kb", 1 / MB, 1, " MB", "", lambda v: None)
    row("load event to page still (< 2 % CPU for 2 s)", "quiet_ms", 1, 0, " ms", "", lambda v: None)
    row(f"idle CPU over {args.idle:g} s (% of one core)", "idle_percent", 1, 2, " %",
        f"< {GOAL_IDLE_PERCENT:g} %", lambda v: None if v is None else v < GOAL_IDLE_PERCENT)

    if ours and args.screens > 0:
        cells = [f"each extra screen ({args.screens} × Alt+Home), PSS slope"]
        values = [r.screen_slope_kb for r in ours.runs]
        for p in programs:
            cells.append(fmt(med(values), 1 / MB, 1, " MB") + spread(values, 1 / MB, 1)
                         if p is ours else "n/a")
        cells += [""] * (len(header) - len(cells) - 2)
        m = med(values)
        cells += [f"≤ {GOAL_SCREEN_MB:g} MB", verdict(None if m is None else m / MB <= GOAL_SCREEN_MB)]
        rows.append(cells)

    if redraws:
        burst = med([r["burst"]["cpu_ms"] for r in redraws])
        views = max(r["burst"]["web_views"] for r in redraws + [] if "burst" in r)
        views = max(views, max(r["turns"]["web_views"] for r in redraws))
        cells = [f"redraw burst: {redraws[0]['burst']['events']} progress events, UI CPU"]
        for p in programs:
            cells.append(fmt(burst, 1, 1, " ms") + spread([r["burst"]["cpu_ms"] for r in redraws], 1, 1)
                         + f", {views} web view" if p is ours else "n/a")
        cells += [""] * (len(header) - len(cells) - 2)
        cells += [f"< {GOAL_REDRAW_MS:g} ms, 1 web view", verdict(burst < GOAL_REDRAW_MS and views == 1)]
        rows.append(cells)

    out.append("| " + " | ".join(header) + " |")
    out.append("|" + "---|" * len(header))
    for cells in rows:
        out.append("| " + " | ".join(cells) + " |")
    out.append("")

    # Where the memory is, by process kind.
    kinds = ["ui", "web", "network", "gpu", "sandbox", "other"]
    out.append("Memory after load by process (PSS, median MB):")
    out.append("")
    out.append("| program | " + " | ".join(kinds) + " |")
    out.append("|---|" + "---|" * len(kinds))
    for p in programs:
        cells = []
        for kind in kinds:
            values = [r.pss_by_kind.get(kind) for r in p.runs if r.pss_kb is not None]
            cells.append(fmt(med([v or 0 for v in values]) if values else None, 1 / MB, 1))
        out.append(f"| {p.name} | " + " | ".join(cells) + " |")
    out.append("")

    screened = [p for p in all_programs if p.screens and any(r.screen_pss_kb for r in p.runs)]
    if screened and args.screens > 0:
        out.append(f"Extra screens: {args.screens} × Alt+Home, each waited for until its page loaded and "
                   "the tree was still; slope of the tree's PSS over the screens:")
        out.append("")
        out.append("| program | per extra screen | by process | web processes at the end | "
                   "new screen loaded (key to beacon) | tree PSS at 1 → last screen |")
        out.append("|---|---|---|---|---|---|")
        sharing = {}
        for p in screened:
            done = [r for r in p.runs if r.screen_pss_kb]
            webs = med([r.web_processes_after_screens for r in done])
            sharing[p.name] = (webs, med([r.screen_slope_kb for r in done]))
            by_kind = {k: med([r.screen_slope_by_kind.get(k, 0) for r in done])
                       for k in set().union(*(r.screen_slope_by_kind for r in done))}
            kinds = ", ".join(f"{k} {v / MB:+.1f}" for k, v in sorted(by_kind.items(), key=lambda kv: -kv[1])
                              if abs(v) >= 0.05 * MB)
            first = med([r.screen_pss_kb[0] for r in done])
            last = med([r.screen_pss_kb[-1] for r in done])
            values = [r.screen_slope_kb for r in done]
            out.append(f"| {p.name} | {fmt(med(values), 1 / MB, 1, ' MB')}{spread(values, 1 / MB, 1)} | {kinds} | "
                       f"{webs:g} | {med([m for r in done for m in r.screen_load_ms]):.0f} ms | "
                       f"{first / MB:.0f} → {last / MB:.0f} MB |")
        out.append("")
        if "ours" in sharing:
            webs, per = sharing["ours"]
            if webs is not None and webs <= 1:
                out.append(f"Trade-off: our screens share one web process, so each costs about {per / MB:.0f} MB, "
                           "but a crash or hang of one page stops every screen's page at once.")
            else:
                out.append(f"Trade-off: each of our screens has a web process of its own, isolated from the "
                           f"others' crashes and hangs, at about {per / MB:.0f} MB each.")
            if "floor-separate" in sharing and sharing["floor-separate"][1] is not None:
                out.append(f"A web process per screen (isolation) costs about "
                           f"{sharing['floor-separate'][1] / MB:.0f} MB per screen in the floor; sharing one "
                           f"costs about {sharing.get('floor-related', (0, 0))[1] / MB:.0f} MB there.")
        out.append("")

    if redraws:
        turns = med([r["turns"]["cpu_ms"] for r in redraws])
        burst_redraws = med([r["burst"]["redraws"] for r in redraws])
        turn_redraws = med([r["turns"]["redraws"] for r in redraws])
        out.append(f"Redraws: {redraws[0]['burst']['events']} events at once made {burst_redraws:g} redraw(s); "
                   f"the same events one per main-loop turn made {turn_redraws:g} redraws and cost "
                   f"{turns:.1f} ms of CPU (median of {len(redraws)}).")
    return "\n".join(line for line in out if line is not None)


# --- main ------------------------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(prog="bench/run", description=__doc__)
    parser.add_argument("--runs", type=int, default=5, help="measured runs of each program (5)")
    parser.add_argument("--warmup", type=int, default=1, help="discarded rounds first (1)")
    parser.add_argument("--screens", type=int, default=10, help="extra home screens to open (10)")
    parser.add_argument("--idle", type=float, default=10.0, help="seconds of idle CPU measured (10)")
    parser.add_argument("--settle", type=float, default=2.0, help="seconds after the load before memory (2)")
    parser.add_argument("--screen-settle", type=float, default=1.0, help="seconds after each new screen (1)")
    parser.add_argument("--quiet-timeout", type=float, default=30.0,
                        help="seconds to wait for a still page before measuring idle anyway (30)")
    parser.add_argument("--timeout", type=float, default=60.0, help="seconds to wait for a page (60)")
    # Inside another release's root (scripts/in-debian) the builds go to a folder of their own.
    parser.add_argument("--build-dir", default=os.path.join(
        REPO, os.environ.get("TESSALINE_BUILD_DIR", ""), "build-bench"))
    parser.add_argument("--only", default="", help="comma-separated subset: ours, floor, floor-drawn-as-ours, "
                                              "floor-related, floor-separate, minibrowser, chromium, and names "
                                              "given with --also")
    parser.add_argument("--report", help="also write the report to this file")
    parser.add_argument("--also-screens", action="append", default=[], metavar="NAME=COMMAND",
                        help="as --also, for a program that opens a screen on Alt+Home")
    parser.add_argument("--keep-shader-cache", action="store_true",
                        help="share Mesa's shader cache between runs instead of starting each empty")
    parser.add_argument("--also", action="append", default=[], metavar="NAME=COMMAND",
                        help="measure another program too, such as a variant under study; {home} in "
                             "COMMAND becomes the home page's address")
    parser.add_argument("--display", choices=("x11", "wayland"), default="x11",
                        help="x11: the caller's X server, or a private Xvfb; wayland: a private headless "
                             "mutter (scripts/with-mutter), every program on the same one")
    args = parser.parse_args()
    wayland = args.display == "wayland"
    if wayland != (backend() == "wayland"):
        raise SystemExit("bench: --display wayland runs through bench/run, which starts the compositor")
    if wayland and args.screens:
        # xdotool types through an X server; keys from outside a Wayland session go through the
        # compositor's remote-desktop interface, not wired up here.
        say("extra screens are measured on X11 only; none on Wayland")
        args.screens = 0

    # Helpers whose parent dies become this process's children, so no run can leave one behind
    # unseen (PR_SET_CHILD_SUBREAPER).
    ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))

    build = os.path.abspath(args.build_dir)
    os.makedirs(build, exist_ok=True)
    log = os.path.join(build, "bench-build.log")
    open(log, "w").close()
    scratch_root = tempfile.mkdtemp(prefix="tessaline-bench-")
    server = watch = None
    try:
        say(f"building the fixture server in {os.path.relpath(build, REPO)}/ (log: bench-build.log)")
        configure(build, log)
        build_targets(build, log, "tessaline-fixture-server")
        server = Server(os.path.join(build, "tests", "tessaline-fixture-server"),
                        os.path.join(scratch_root, "port"))
        home = f"http://127.0.0.1:{server.port}/app-home/"
        say(f"serving the sample site at {home}; building the application for it (Release)")
        configure(build, log, home)
        build_targets(build, log, "tessaline", "tessaline-bench-floor", "tessaline-bench-redraw-burst",
                      "tessaline-bench-first-frame-watch")

        # One environment for every program: whatever WebKit or GTK variables the caller had are
        # dropped, so no program runs with a setting the others lack.
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("WEBKIT_", "JSC_", "GTK_", "GDK_", "GSK_", "LIBGL_", "MESA_"))}
        if wayland:
            env.pop("DISPLAY", None)
            # Each run has a runtime folder of its own, where the compositor's socket is not.
            env["WAYLAND_DISPLAY"] = os.path.join(os.environ.get("XDG_RUNTIME_DIR", ""),
                                                  os.environ["WAYLAND_DISPLAY"])
        else:
            env.pop("WAYLAND_DISPLAY", None)
        env.update(GDK_BACKEND=backend(), LANG="C.UTF-8", LC_ALL="C.UTF-8")
        if args.keep_shader_cache:
            # Mesa keeps compiled shaders under XDG_CACHE_HOME, which each run gets fresh; a user's
            # machine has them from the previous start. One folder for the whole benchmark, filled
            # by the warm-up round, models that.
            env["MESA_SHADER_CACHE_DIR"] = os.path.join(scratch_root, "mesa-shader-cache")

        programs = [
            Program("ours", [os.path.join(build, "app", "tessaline")], screens=True),
            Program("floor", [os.path.join(build, "bench", "tessaline-bench-floor"), home]),
            Program(DRAWN_AS_OURS, ["env", "GSK_RENDERER=cairo", "WEBKIT_DISABLE_COMPOSITING_MODE=1",
                                    os.path.join(build, "bench", "tessaline-bench-floor"), home]),
            Program("floor-related", [os.path.join(build, "bench", "tessaline-bench-floor"),
                                      "--screens=related", home], screens=True, main_table=False),
            Program("floor-separate", [os.path.join(build, "bench", "tessaline-bench-floor"),
                                       "--screens=separate", home], screens=True, main_table=False),
            Program("minibrowser", [minibrowser(), f"--user-agent={USER_AGENT}", home]),
        ]
        chromium = shutil.which(CHROMIUM)
        if chromium:
            programs.append(Program("chromium", [
                chromium, f"--app={home}", "--user-data-dir={scratch}/chromium", "--no-first-run",
                "--no-default-browser-check", "--window-size=420,820", f"--user-agent={USER_AGENT}",
                *(["--no-sandbox"] if os.geteuid() == 0 else [])]))
        for extra, screens in [(a, False) for a in args.also] + [(a, True) for a in args.also_screens]:
            name, _, command = extra.partition("=")
            programs.append(Program(name, [c.replace("{home}", home) for c in shlex.split(command)],
                                    screens=screens))
        if args.only:
            wanted = set(args.only.split(","))
            programs = [p for p in programs if p.name in wanted]
        if not os.path.exists(minibrowser()):
            programs = [p for p in programs if p.name != "minibrowser"]
            say("MiniBrowser is not installed (libwebkitgtk-6.0-4 ships it); leaving it out")

        # A desktop session has its accessibility bus running before any application starts; here
        # the first program would otherwise pay for starting it, and the others would not.
        subprocess.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
                        "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"],
                       env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10)

        if not wayland:
            watch = FrameWatch(os.path.join(build, "bench", "tessaline-bench-first-frame-watch"))
        bench = Bench(args, server, watch, env)
        busy_before, total_before = cpu_busy()
        own_before = own_cpu_seconds()
        started_at = time.strftime("%Y-%m-%d %H:%M %Z")
        total_rounds = args.warmup + args.runs
        for round_index in range(total_rounds):
            warm = round_index < args.warmup
            for program in programs:
                label = "warm-up" if warm else f"run {round_index - args.warmup + 1}/{args.runs}"
                scratch = tempfile.mkdtemp(prefix=f"{program.name}-", dir=scratch_root)
                run = bench.once(program, scratch)
                shutil.rmtree(scratch, ignore_errors=True)
                summary = (run.error or f"start {run.start_ms:.0f} ms, first frame {fmt(run.frame_ms, unit=' ms')}, "
                           f"PSS {run.pss_kb / MB:.0f} MB"
                           + (f", idle {run.idle_percent:.2f} %" if run.idle_percent is not None else "")
                           + (f", +{run.screen_slope_kb / MB:.1f} MB/screen" if run.screen_slope_kb else ""))
                say(f"{program.name:12} {label}: {summary}")
                if not warm:
                    program.runs.append(run)

        redraws = []
        for i in range(args.runs):
            result = subprocess.run([os.path.join(build, "bench", "tessaline-bench-redraw-burst")],
                                    env=env, capture_output=True, text=True, timeout=120)
            parsed = {}
            for line in result.stdout.splitlines():
                name, *pairs = line.split()
                parsed[name] = {k: float(v) if "." in v else int(v)
                                for k, v in (p.split("=") for p in pairs)}
            if result.returncode != 0 or "burst" not in parsed:
                say(f"redraw burst failed: {result.stderr.strip()}")
                continue
            redraws.append(parsed)
            say(f"redraw burst {i + 1}/{args.runs}: {parsed['burst']['cpu_ms']:.1f} ms CPU, "
                f"{parsed['burst']['web_views']} web view(s)")

        busy_after, total_after = cpu_busy()
        busy_share = None
        if total_after > total_before:
            # The measured programs' own time comes back to this driver as its children's (WebKit's
            # helpers through the program that reaped them, or through this subreaper); the rest
            # of the machine's busy time is other work that may have disturbed the figures.
            own = own_cpu_seconds() - own_before
            busy_share = max(0.0, ((busy_after - busy_before) / CLOCK_TICKS - own)
                             / ((total_after - total_before) / CLOCK_TICKS)) * 100
        text = report(programs, redraws, args, busy_share, started_at)
        print(text)
        if args.report:
            with open(args.report, "w") as f:
                f.write(text + "\n")
    finally:
        if watch:
            watch.stop()
        if server:
            server.stop()
        shutil.rmtree(scratch_root, ignore_errors=True)


if __name__ == "__main__":
    main()
