"""The checked-in record of the schema: the generated pages under docs/,
which CI holds to what the provider's schemas generate (scripts/check-docs.sh).
Tests read the types, their attributes and flags from here instead of
restating them, and hold to it, for every type, the schema served over the
wire (served_schema) and the one Terraform shows (terraform_schema).

A record, by dotted key ("prebuilds.scheduling.schedule"):
  attributes  {key: (mode, type name, sensitive, deprecated)}, the type named
              as the pages name it ("Map of String"), mode one of required,
              optional, optional+computed, computed;
  fields      {key: {field: type name}} of each attribute whose value holds objects;
  blocks      {key: (nesting, min, max, deprecated)};
  deprecation {key: the page's text from the deprecation message on};
  sensitive, defaults ({key: value}), provider_decides (optional+computed
  without a static default) and provider_fills (blocks the provider fills in
  when none is written) as sets and maps for the suites that need them.
"""

import json
import pathlib
import re

DOCS = pathlib.Path(__file__).resolve().parents[2] / "docs"
LIST, SET = 2, 3  # block nesting on the wire
REQUIRED, OPTIONAL, OPTIONAL_COMPUTED, COMPUTED = "required", "optional", "optional+computed", "computed"


def documented(kind):
    """The type names with a page in docs/KIND ("resources" or "data-sources")."""
    return sorted("quern_" + page.stem for page in (DOCS / kind).glob("*.md"))


def page(type_name=None):
    """The page of a type; without one, the provider's own (its block is on the index)."""
    if type_name is None:
        return DOCS / "index.md"
    kind = "resources" if type_name in documented("resources") else "data-sources"
    return DOCS / kind / (type_name[len("quern_"):] + ".md")


_ITEM = re.compile(r"^- `([^`]+)` \(([^)]*)\)(.*)$")
_NESTED = re.compile(r'^<a id="nested(block|att)--([^"]+)"></a>$')
_GROUP = re.compile(r"^(?:### )?(Required|Optional|Read-Only):?$")
_DEFAULT = re.compile(r" Default: `([^`]*)`\.")
_DECIDES = "When not set, the provider computes it."
_FILLS = "When not written, the provider fills it in."
_DEPRECATED = " **Deprecated**: "


def documented_schema(type_name=None):
    """The record of a type's schema (see the module), from its page."""
    out = {"attributes": {}, "fields": {}, "blocks": {}, "deprecation": {},
           "sensitive": set(), "defaults": {}, "provider_decides": set(), "provider_fills": set()}
    lines = page(type_name).read_text().splitlines()
    prefix, group, fields_of = "", None, None
    for line in lines[lines.index("## Schema") + 1:]:
        nested = _NESTED.match(line)
        if nested:
            path = nested.group(2).replace("--", ".")
            fields_of = path if nested.group(1) == "att" else None  # fields of an object value
            prefix = path + "."
            if fields_of:
                out["fields"][fields_of] = {}
            continue
        if _GROUP.match(line):
            group = _GROUP.match(line).group(1)
            continue
        item = _ITEM.match(line)
        if not item:
            continue
        name, kinds, text = item.group(1), item.group(2).split(", "), item.group(3)
        if fields_of:
            out["fields"][fields_of][name] = kinds[0]
            continue
        key = prefix + name
        if text.startswith(_DEPRECATED):
            out["deprecation"][key] = text[len(_DEPRECATED):]
        if kinds[0] in ("Block List", "Block Set"):
            count = {part.split(": ")[0]: int(part.split(": ")[1]) for part in kinds[1:] if ": " in part}
            out["blocks"][key] = (LIST if kinds[0] == "Block List" else SET, count.get("Min", 0),
                                  count.get("Max", 0), "Deprecated" in kinds)
            if _FILLS in text:
                out["provider_fills"].add(key)
            continue
        default = _DEFAULT.search(text)
        if default:
            out["defaults"][key] = json.loads(default.group(1))
        elif _DECIDES in text:
            out["provider_decides"].add(key)
        mode = {"Required": REQUIRED, "Read-Only": COMPUTED}.get(
            group, OPTIONAL_COMPUTED if default or _DECIDES in text else OPTIONAL)
        out["attributes"][key] = (mode, kinds[0], "Sensitive" in kinds, "Deprecated" in kinds)
        if "Sensitive" in kinds:
            out["sensitive"].add(key)
    return out


def type_name(cty):
    """A type as the pages name it, from its JSON form on the wire."""
    if isinstance(cty, str):
        return {"string": "String", "number": "Number", "bool": "Boolean"}.get(cty, "Dynamic")
    if cty[0] == "object":
        return "Object"
    return {"list": "List", "set": "Set", "map": "Map"}[cty[0]] + " of " + type_name(cty[1])


def _mode(required, optional, computed):
    return {(True, False, False): REQUIRED, (False, True, False): OPTIONAL,
            (False, True, True): OPTIONAL_COMPUTED, (False, False, True): COMPUTED}.get(
        (required, optional, computed), f"invalid {(required, optional, computed)}")


def _shape(block, members):
    """The record's shape of a served block; members(block) gives its attributes as
    (name, (required, optional, computed), JSON type, sensitive, deprecation message
    or None) and its blocks as (name, nesting, min, max, deprecation message or None,
    inner block), a message of "" meaning deprecated without one."""
    out = {"attributes": {}, "fields": {}, "blocks": {}, "deprecation": {}}

    def walk(b, prefix):
        attributes, blocks = members(b)
        for name, flags, cty, sensitive, deprecation in attributes:
            key = prefix + name
            out["attributes"][key] = (_mode(*flags), type_name(cty), sensitive, deprecation is not None)
            collection = isinstance(cty, list) and cty[0] in ("list", "set", "map")
            element = cty[1] if collection else cty
            if isinstance(element, list) and element[0] == "object":
                out["fields"][key] = {n: type_name(t) for n, t in element[1].items()}
            if deprecation is not None:
                out["deprecation"][key] = deprecation
        for name, nesting, least, most, deprecation, inner in blocks:
            key = prefix + name
            out["blocks"][key] = (nesting, least, most, deprecation is not None)
            if deprecation is not None:
                out["deprecation"][key] = deprecation
            walk(inner, key + ".")

    walk(block, "")
    return out


def _wire_members(b):
    return ([(a.name, (a.required, a.optional, a.computed), json.loads(a.type), a.sensitive,
              a.deprecation_message if a.deprecated else None) for a in b.attributes],
            [(n.type_name, n.nesting, n.min_items, n.max_items,
              n.block.deprecation_message if n.block.deprecated else None, n.block) for n in b.block_types])


_TERRAFORM_NESTING = {"list": LIST, "set": SET}


def _terraform_members(b):
    return ([(name, (a.get("required", False), a.get("optional", False), a.get("computed", False)), a["type"],
              a.get("sensitive", False), "" if a.get("deprecated") else None)
             for name, a in b.get("attributes", {}).items()],
            [(name, _TERRAFORM_NESTING.get(n["nesting_mode"], n["nesting_mode"]), n.get("min_items", 0),
              n.get("max_items", 0), "" if n["block"].get("deprecated") else None, n["block"])
             for name, n in b.get("block_types", {}).items()])


def served_schema(block):
    """The record's shape of a block as GetProviderSchema serves it, to compare
    with documented_schema; deprecation holds the served messages."""
    return _shape(block, _wire_members)


def terraform_schema(block):
    """The same of a block as `terraform providers schema -json` shows it; the
    deprecation messages, which it does not show, are empty."""
    return _shape(block, _terraform_members)
