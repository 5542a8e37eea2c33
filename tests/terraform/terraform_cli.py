"""The Terraform and OpenTofu CLIs that the suite runs on, what each version
can do, and its human-readable diagnostics read back into the form of its
JSON ones for the versions that print no JSON."""
import json
import os
import pathlib
import re
import shutil
import subprocess

ROOT = pathlib.Path(__file__).resolve().parents[2]
TOOLS = pathlib.Path(os.environ.get("QUERN_TOOLS_DIR", ROOT / "build" / "tools"))
# The provider's hosts in the rig: OpenTofu reads a source without a host as its own registry's.
HOSTS = ("registry.terraform.io", "registry.opentofu.org")


class Terraform:
    def __init__(self, path, product, version, pinned=False):
        self.path = pathlib.Path(path)
        self.product = product
        self.version = version  # (major, minor, patch)
        # Pinned ones are named before they exist, and checked once they do.
        self.pinned = pinned

    @classmethod
    def probe(cls, path):
        """The CLI at `path`, its product and version read from itself."""
        first = subprocess.run([str(path), "version"], capture_output=True, text=True, timeout=60,
                               env={"PATH": "/usr/bin:/bin", "CHECKPOINT_DISABLE": "1"}).stdout
        found = re.match(r"(Terraform|OpenTofu) v(\d+)\.(\d+)\.(\d+)", first)
        if not found:
            raise RuntimeError(f"{path} version printed {first!r}")
        return cls(path, found.group(1), tuple(int(n) for n in found.groups()[1:]))

    @property
    def name(self):
        return f"{'tofu' if self.tofu else 'terraform'}-{'.'.join(map(str, self.version))}"

    @property
    def tofu(self):
        return self.product == "OpenTofu"

    def since(self, *version):
        """Whether this is a Terraform of `version` or later, or OpenTofu (which forked from 1.5)."""
        return self.tofu or self.version >= version

    # What changed between the versions, as far as the suite meets it.
    @property
    def dev_overrides(self):
        return self.since(0, 14)

    @property
    def json_ui(self):
        """plan and apply take -json."""
        return self.since(0, 15, 3)

    @property
    def refresh_only(self):
        """apply -refresh-only; before it, the refresh command."""
        return self.since(0, 15, 4)

    @property
    def provider_log_level(self):
        """TF_LOG_PROVIDER sets the level of the provider's own log."""
        return self.since(0, 15)

    @property
    def replace_paths(self):
        """show -json of a plan names the paths that force a replacement."""
        return self.since(0, 15)

    @property
    def tracks_sensitivity(self):
        """Values taken from a sensitive attribute stay sensitive, and show
        hides and marks them; before, only the plan of the attribute's own
        object hid it."""
        return self.since(0, 15)

    @property
    def checks_block_counts(self):
        """Terraform, not the provider, refuses too few or too many blocks."""
        return self.since(0, 15)

    @property
    def validates_empty_provider_block(self):
        """A provider block with no arguments is validated before it is configured."""
        return not self.since(0, 15)

    @property
    def logs_refresh_drift(self):
        """A value that a refresh changes is logged as "an unexpected new value"."""
        return self.tofu or (0, 15) <= self.version < (1, 11)


def versioned(tf, expected):
    """A table's expectation, which is a function of the CLI where versions
    word or place Terraform's own diagnostics differently."""
    return expected(tf) if callable(expected) else expected


def own(address):
    """The address of Terraform's own diagnostic about the block at `address`:
    none in JSON output; text output names the enclosing block."""
    return lambda tf: None if tf.json_ui else address


def counted(terraform_words, provider_words):
    """Block counts: Terraform checks them itself from 0.15 on; before, the
    provider does, in its own words."""
    return lambda tf: terraform_words if tf.checks_block_counts else provider_words


def pins():
    text = (ROOT / "scripts" / "terraform-versions").read_text()
    return dict(re.findall(r"^(\w+)=(\S+)$", text, re.M))


def version_tuple(text):
    return tuple(int(n) for n in text.split("."))


def matrix():
    """The CLIs to run the suite on: $QUERN_TERRAFORM (paths separated by
    ':') when set, else the pinned ones and a newer terraform on PATH."""
    chosen = os.environ.get("QUERN_TERRAFORM")
    if chosen:
        return [Terraform.probe(p) for p in chosen.split(os.pathsep) if p]
    pin = pins()
    bin_dir = TOOLS / "bin"
    found = [
        Terraform(bin_dir / f"terraform-{pin['TERRAFORM_LEGACY_VERSION']}", "Terraform",
                  version_tuple(pin["TERRAFORM_LEGACY_VERSION"]), pinned=True),
        Terraform(bin_dir / "terraform", "Terraform", version_tuple(pin["TERRAFORM_VERSION"]), pinned=True),
        Terraform(bin_dir / "tofu", "OpenTofu", version_tuple(pin["OPENTOFU_VERSION"]), pinned=True),
    ]
    newest = max(t.version for t in found if not t.tofu)
    on_path = shutil.which("terraform")
    if on_path and pathlib.Path(on_path).resolve().parent != bin_dir.resolve():
        other = Terraform.probe(on_path)
        if other.version > newest and not other.tofu:
            found.append(other)
    return found


DIAGNOSTIC = re.compile(r"^(Error|Warning): (.*)$")
SOURCE = re.compile(r"^  on (\S+) line (\d+)(?:, in (.*))?:$")
SNIPPET = re.compile(r"^ *(\d+): ?(.*)$")
LOG_LINE = re.compile(r"^\d{4}[-/]\d\d[-/]\d\d[T ]")
CONTEXT = re.compile(r'^(resource|data) "([^"]+)" "([^"]+)"$|^provider "([^"]+)"$')


def context_address(context):
    """The address of the block that a source snippet's header names."""
    found = CONTEXT.match(context or "")
    if not found:
        return None
    if found.group(4):
        return f'provider["registry.terraform.io/quern/{found.group(4)}"]'
    prefix = "data." if found.group(1) == "data" else ""
    return f"{prefix}{found.group(2)}.{found.group(3)}"


def unwrap(detail):
    """Undoes the wrapping at 78 columns that the text output applies to a
    detail: lines that start with a space were never wrapped."""
    paragraphs = []
    for paragraph in detail.split("\n\n"):
        lines = []
        for line in paragraph.split("\n"):
            if lines and not line.startswith(" ") and not lines[-1].startswith(" "):
                lines[-1] += " " + line
            else:
                lines.append(line)
        paragraphs.append("\n".join(lines))
    return "\n\n".join(paragraphs)


def text_diagnostics(text, paragraphs=True):
    """Diagnostics as the JSON output has them (severity, summary, detail,
    range.start.line, snippet.code, address), read from the text output.
    Standard output goes on after its diagnostics (warnings) with other text:
    read from there (paragraphs=False), a detail ends with its first paragraph."""
    found = []
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        head = DIAGNOSTIC.match(lines[i])
        if not head:
            i += 1
            continue
        d = {"severity": head.group(1).lower(), "summary": head.group(2), "detail": ""}
        i += 1
        body = []
        while i < len(lines) and not DIAGNOSTIC.match(lines[i]) and not LOG_LINE.match(lines[i]):
            body.append(lines[i])
            i += 1
        while body and not body[0].strip():
            body.pop(0)
        if body and SOURCE.match(body[0]):
            source = SOURCE.match(body.pop(0))
            d["range"] = {"filename": source.group(1), "start": {"line": int(source.group(2))}}
            address = context_address(source.group(3))
            if address:
                d["address"] = address
            code = []
            while body and body[0].strip():
                line = body.pop(0)
                snippet = SNIPPET.match(line)
                if snippet:
                    code.append(snippet.group(2))
            d["snippet"] = {"code": "\n".join(code)}
        detail = "\n".join(body).strip("\n")
        if not paragraphs:
            detail = detail.split("\n\n")[0]
        d["detail"] = unwrap(detail)
        found.append(d)
    return found


def with_snippets(diagnostics, directory):
    """Adds the source lines of its range to each diagnostic that has a
    range and no snippet, as the JSON output of later versions does."""
    for d in diagnostics:
        if "snippet" in d or "range" not in d:
            continue
        lines = (directory / d["range"]["filename"]).read_text().splitlines()
        start, end = d["range"]["start"]["line"], d["range"].get("end", d["range"]["start"])["line"]
        d["snippet"] = {"code": "\n".join(lines[start - 1:end])}
    return diagnostics


def plan_actions(plan):
    """(address, action) of each change in `show -json` of a plan, the action
    named as the JSON output's planned_change names it."""
    names = {("create",): "create", ("read",): "read", ("update",): "update", ("delete",): "delete",
             ("delete", "create"): "replace", ("create", "delete"): "replace"}
    return sorted((c["address"], names[tuple(c["change"]["actions"])])
                  for c in plan.get("resource_changes", []) if c["change"]["actions"] != ["no-op"])


def json_messages(stdout):
    return [json.loads(line) for line in stdout.splitlines() if line.startswith("{")]
