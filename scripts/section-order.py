#!/usr/bin/python3
"""Writes cmake/section-order.ld: what the release binary uses, first.

    bench/peers/build.sh            # once: build-bench/quern-bench, the client
    scripts/section-order.py        # a few minutes: build, trace, write

The kernel maps a binary in windows of 64 KiB or more around each page it
touches (and a 2 MiB folio whole), so start-up code and data spread over
the whole binary make all of it resident. The linker script puts the input
sections used in three phases (start-up and the time after it, the first
GetSchema, 20,000 calls) next to each other, code at the front of .text,
read-only data after .rodata and .data.rel.ro.

Code comes from the build without an order run under callgrind by the bench
client, data that start-up reads from lackey, merged strings and constants
all go first (merging moves them, so no map can tell which were read), and
then a few rounds of page faults of the ordered build run natively add what
only contention or the later phases reach. Sections are named by archive
member, or by function for our own code (built with function sections);
a name that no longer exists matches nothing, so a stale order costs
memory, never correctness.
"""

import argparse
import bisect
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parents[1]
ORDER = REPO / "cmake" / "section-order.ld"
BINARY = "terraform-provider-quern"
PHASES = ["start-up", "first GetSchema", "calls"]
COOKIE = re.search(r'kCookieValue =\s*"([0-9a-f]+)"', (REPO / "src/plugin/handshake.h").read_text())[1]


# --- the link map --------------------------------------------------------------------------

def read_map(path, output_section=".text"):
    """Input sections of one output section: sorted (start, size, section, file)."""
    head = re.compile(r"^ (\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")
    tail = re.compile(r"^\s{16}0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")
    entries, current, pending, started = [], None, None, False
    for line in open(path, encoding="utf-8", errors="replace"):
        line = line.rstrip("\n")
        if not started:
            started = line.startswith("Linker script and memory map")
            continue
        if line and not line.startswith(" "):
            current, pending = line.split()[0], None
            continue
        if not current or not current.startswith(output_section):
            continue
        if m := head.match(line):
            entries.append((int(m[2], 16), int(m[3], 16), m[1], m[4]))
            pending = None
        elif re.match(r"^ [^ *]\S*$", line):
            pending = line.strip()
        elif (m := tail.match(line)) and pending:
            entries.append((int(m[1], 16), int(m[2], 16), pending, m[3]))
            pending = None
        else:
            pending = None
    return sorted(e for e in entries if e[1] > 0)


GENERIC = re.compile(r"\.(text|rodata|data\.rel\.ro(\.local)?)(\.(unlikely|startup|hot|exit|str\d\.\d+|cst\d+))?")


CLONE = re.compile(r"(\.(lto_priv|constprop|isra|part|cold)(\.\d+)?)+$")
MERGED = re.compile(r"\(\.rodata(\..*)?\.(str|cst)[^(]*\)$")


def pattern(section, file):
    """The linker script's name for one input section, or None."""
    if m := re.match(r"^(?:.*/)?([^/()]+\.a)\(([^()]+)\)$", file):
        return f"*{m[1]}:{m[2]}({section})"
    if re.search(r"\.ltrans\d*\.ltrans\.o$", file):
        # Link-time code: only sections of one function or object have names that last.
        # The numbers of the clones it makes (foo.constprop.0) change from build to build.
        if GENERIC.fullmatch(section):
            return None
        base = CLONE.sub("", section)
        return f"*({base} {base}.*)" if base != section else f"*({section})"
    return f"*{os.path.basename(file)}({section})"


class Sections:
    """The input sections of one output section, and the patterns that run in each phase."""

    def __init__(self, map_path, output_section):
        self.output_section = output_section
        self.entries = read_map(map_path, output_section)
        self.starts = [e[0] for e in self.entries]
        ordered = [e for e in read_map(map_path, output_section + ".ordered")]
        self.ordered = [(s, s + n) for s, n, _, _ in ordered]

    def pattern_at(self, address):
        i = bisect.bisect_right(self.starts, address) - 1
        if i >= 0 and address < self.entries[i][0] + self.entries[i][1]:
            return pattern(self.entries[i][2], self.entries[i][3])
        return None

    def region(self):
        return self.entries[0][0], self.entries[-1][0] + self.entries[-1][1]

    def rank(self):
        """Link order: related code and data stay together within a phase."""
        rank = {}
        for start, _, section, file in self.entries:
            rank.setdefault(pattern(section, file), start)
        return rank


# --- running the binary --------------------------------------------------------------------

WRAPPER = r'''#!/usr/bin/python3
import ctypes, os, signal, subprocess, sys
out = os.environ["QUERN_TRACE_DIR"]
n = 0
while True:
    try:
        fd = os.open(f"{out}/run{n}", os.O_CREAT | os.O_EXCL); os.close(fd); break
    except FileExistsError:
        n += 1
libc = ctypes.CDLL(None)
tool = os.environ["QUERN_TRACE_TOOL"]
if tool == "callgrind":
    cmd = ["valgrind", "--tool=callgrind", "--dump-instr=yes", "--compress-pos=no", "--compress-strings=no",
           f"--callgrind-out-file={out}/run{n}.callgrind"]
    death = signal.SIGTERM
else:
    cmd = ["perf", "record", "-q", "-e", "page-faults", "-c", "1", "-d", "-o", f"{out}/run{n}.perf", "--"]
    death = signal.SIGINT
p = subprocess.Popen(cmd + [os.environ["QUERN_TRACE_BINARY"]], stderr=subprocess.DEVNULL,
                     preexec_fn=lambda: libc.prctl(1, death))  # PR_SET_PDEATHSIG
sys.exit(p.wait())
'''


def traced_runs(binary, tool, work, client, calls):
    """Runs the bench client's start-up and calls against the binary under a tool:
    one output file per process, in the order of PHASES."""
    out = pathlib.Path(tempfile.mkdtemp(dir=work, prefix=tool + "-"))
    wrapper = out / "wrapper.py"
    wrapper.write_text(WRAPPER)
    wrapper.chmod(0o755)
    env = dict(os.environ, QUERN_TRACE_DIR=str(out), QUERN_TRACE_TOOL=tool, QUERN_TRACE_BINARY=str(binary))
    # The client's start-up: one process to its first GetSchema (run0), one left
    # alone after its handshake (run1); then the calls (run2).
    run = lambda *args: subprocess.run([str(client), *args, "-binary", str(wrapper), "-tls", "terraform"],
                                       env=env, check=True, stdout=subprocess.DEVNULL)
    run("startup", "-n", "1", "-settle", "300ms" if tool == "perf" else "3s")
    run("calls", "-calls", str(calls))
    suffix = "." + tool
    files = {0: out / f"run1{suffix}", 1: out / f"run0{suffix}", 2: out / f"run2{suffix}"}
    # The tools write their files after the wrapper has gone.
    sizes = None
    for _ in range(600):
        time.sleep(0.5)
        now = [f.stat().st_size if f.exists() else 0 for f in files.values()]
        if all(now) and now == sizes:
            break
        sizes = now
    return [files[i] for i in range(3)]


def terraform_certificate(work):
    """A client certificate as go-plugin makes it for Terraform: P-521, a CA."""
    key, cert = work / "client-key.pem", work / "client-cert.pem"
    if not cert.exists():
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-521", "-nodes",
                        "-keyout", str(key), "-out", str(cert), "-days", "1", "-subj", "/O=HashiCorp/CN=localhost",
                        "-addext", "basicConstraints=critical,CA:TRUE",
                        "-addext", "keyUsage=digitalSignature,keyEncipherment,keyAgreement,keyCertSign",
                        "-addext", "extendedKeyUsage=clientAuth,serverAuth", "-addext", "subjectAltName=DNS:localhost"],
                       check=True, capture_output=True)
    return cert.read_text()


def own_startup(binary, work, tool, prefixes=None):
    """One start-up as Terraform's, to 5 s after its handshake (lackey is too
    slow for a TLS handshake within the bench client's deadline): the trace."""
    trace = pathlib.Path(tempfile.mkstemp(dir=work, suffix="." + tool)[1])
    env = dict(os.environ, TF_PLUGIN_MAGIC_COOKIE=COOKIE, PLUGIN_PROTOCOL_VERSIONS="5",
               PLUGIN_CLIENT_CERT=terraform_certificate(work))
    with open(trace, "w") as out:
        grep, pass_fds = None, ()
        if tool == "callgrind":
            cmd = ["valgrind", "--tool=callgrind", "--dump-instr=yes", "--compress-pos=no", "--compress-strings=no",
                   f"--callgrind-out-file={trace}"]
        elif tool == "lackey":
            # Data reads: only those of the data sections, a page prefix each (-F is fast).
            grep = subprocess.Popen(["grep", "-F", "-f", str(prefixes)], stdin=subprocess.PIPE, stdout=out)
            pass_fds = (grep.stdin.fileno(),)
            cmd = ["valgrind", "--tool=lackey", "--trace-mem=yes", f"--log-fd={pass_fds[0]}"]
        else:
            cmd = ["perf", "record", "-q", "-e", "page-faults", "-c", "1", "-d", "-o", str(trace), "--"]
        provider = subprocess.Popen(cmd + [str(binary)], env=env, stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL, pass_fds=pass_fds)
        if grep:
            grep.stdin.close()
        provider.stdout.readline()
        time.sleep(0.3 if tool == "perf" else 5)
        # perf ends its child with SIGTERM when interrupted; valgrind writes its file on SIGTERM.
        provider.send_signal(signal.SIGINT if tool == "perf" else signal.SIGTERM)
        provider.wait()
        if grep:
            grep.wait()
    return trace


def callgrind_addresses(path):
    address = re.compile(r"^0x([0-9a-f]+) ")
    for line in open(path):
        if m := address.match(line):
            yield int(m[1], 16)


def lackey_addresses(path):
    for line in open(path):
        if (fields := line.split()) and len(fields) == 2:
            yield int(fields[1].split(",")[0], 16)


def fault_addresses(path):
    text = subprocess.run(["perf", "script", "-i", str(path), "-F", "addr"], check=True,
                          capture_output=True, text=True).stdout
    for line in text.split():
        yield int(line, 16)


# --- building ------------------------------------------------------------------------------

def build(build_dir, order):
    """The release build's binary with a link map, ordered by `order`."""
    map_path = build_dir / "section-order.map"
    subprocess.run(["cmake", "-S", str(REPO), "-B", str(build_dir), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DQUERN_STATIC=ON", "-DQUERN_TESTS=OFF", f"-DQUERN_SECTION_ORDER={order}",
                    f"-DCMAKE_EXE_LINKER_FLAGS=-Wl,-Map={map_path}"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(build_dir), "--target", BINARY], check=True,
                   stdout=subprocess.DEVNULL)
    return build_dir / BINARY, map_path


OUTPUTS = [".text", ".rodata", ".data.rel.ro"]


def write_order(path, phases):
    """phases: output section -> one list of patterns per phase."""
    lines = ["/* The code and data the release binary uses, by phase, ahead of the rest of",
             "   their output sections: written by scripts/section-order.py, which says why. */"]
    for output in OUTPUTS:
        lines += ["SECTIONS", "{", f"  {output}.ordered :", "  {"]
        written = set()
        for name, patterns in zip(PHASES, phases[output]):
            lines.append(f"    /* {name} */")
            for p in patterns:
                if p not in written:
                    written.add(p)
                    lines.append("    " + p)
        # Code goes first; data after the rest, which keeps it in the segment it belongs to.
        lines += ["  }", "}", f"INSERT {'BEFORE' if output == '.text' else 'AFTER'} {output};"]
    path.write_text("\n".join(lines) + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=str(REPO / "build-order"))
    parser.add_argument("--client", default=str(REPO / "build-bench" / "quern-bench"))
    parser.add_argument("--calls", type=int, default=2000, help="calls of the traced calls workload")
    parser.add_argument("--refine", type=int, default=4, help="rounds of native page-fault refinement")
    parser.add_argument("--starts", type=int, default=5, help="native runs per refinement round")
    args = parser.parse_args()
    for tool in ("valgrind", "perf"):
        if not shutil.which(tool):
            sys.exit(f"section-order: {tool} is missing")
    if not pathlib.Path(args.client).exists():
        sys.exit(f"section-order: {args.client} is missing (bench/peers/build.sh)")
    build_dir = pathlib.Path(args.build_dir).resolve()
    work = pathlib.Path(tempfile.mkdtemp(prefix="quern-section-order-"))

    # What runs under valgrind, in a build without an order: code from
    # callgrind, the data start-up reads from lackey; the data of the later
    # phases comes from the page faults below.
    binary, map_path = build(build_dir, "OFF")
    maps = {output: Sections(map_path, output) for output in OUTPUTS}
    phases = {output: [set() for _ in PHASES] for output in OUTPUTS}
    for i, trace in enumerate(traced_runs(binary, "callgrind", work, args.client, args.calls)):
        phases[".text"][i] = {maps[".text"].pattern_at(a) for a in callgrind_addresses(trace)} - {None}
    # The bench client's certificate is a P-256 one; Terraform's is P-521.
    trace = own_startup(binary, work, "callgrind")
    phases[".text"][0] |= {maps[".text"].pattern_at(a) for a in callgrind_addresses(trace)} - {None}
    data = [maps[".rodata"], maps[".data.rel.ro"]]
    lo, hi = min(m.region()[0] for m in data), max(m.region()[1] for m in data)
    prefixes = work / "prefixes"
    prefixes.write_text("".join(f" {op} {page:05x}\n" for op in "LSM" for page in range(lo >> 12, (hi >> 12) + 1)))
    for address in lackey_addresses(own_startup(binary, work, "lackey", prefixes)):
        for m in data:
            if p := m.pattern_at(address):
                phases[m.output_section][0].add(p)
    # Merged constants and strings lie wherever the linker's merging put them,
    # so the map cannot name the ones read, and start-up (OpenSSL's algorithm
    # tables, protobuf's descriptors, our schema) reads them all over: all of
    # them go first.
    phases[".rodata"][0] = {p for p in phases[".rodata"][0] if not MERGED.search(p)}
    phases[".rodata"][0].add("*(.rodata.str* .rodata.cst* .rodata.*.str* .rodata.*.cst*)")
    for output in OUTPUTS:
        rank = maps[output].rank()
        seen = set()
        for i, found in enumerate(phases[output]):
            phases[output][i] = sorted(set(found) - seen, key=lambda p: (rank.get(p, -1), p))
            seen |= set(found)
    write_order(ORDER, phases)

    # What the native runs use and still lands outside the ordered sections.
    for round_ in range(args.refine):
        binary, map_path = build(build_dir, "ON")
        maps = {output: Sections(map_path, output) for output in OUTPUTS}
        added = 0
        for _ in range(args.starts):
            traces = traced_runs(binary, "perf", work, args.client, args.calls)
            for i, trace in [(0, own_startup(binary, work, "perf"))] + list(enumerate(traces)):
                for address in fault_addresses(trace):
                    for output, m in maps.items():
                        if any(lo <= address < hi for lo, hi in m.ordered) or not (p := m.pattern_at(address)):
                            continue
                        if not MERGED.search(p) and all(p not in phase for phase in phases[output]):
                            phases[output][i].append(p)
                            added += 1
        print(f"section-order: round {round_ + 1}: {added} more sections", file=sys.stderr)
        if not added:
            break
        write_order(ORDER, phases)
    shutil.rmtree(work, ignore_errors=True)
    for output in OUTPUTS:
        print(f"section-order: {output}: {sum(map(len, phases[output]))} sections", file=sys.stderr)


if __name__ == "__main__":
    main()
