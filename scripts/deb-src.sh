#!/usr/bin/env bash
# Makes Debian's source packages reachable for `apt-get source`: every binary entry of this
# machine's own apt sources that serves this release (its suite is the release's code name or
# one of its -updates / -security suites) is repeated as a `deb-src` entry in a file of ours.
# No archive's address is written here: the entries come from the machine's configuration.
# Needs root. Idempotent: once the file exists it only returns.
set -euo pipefail

list=/etc/apt/sources.list.d/corvane-deb-src.sources
[ -f "$list" ] && exit 0

# shellcheck disable=SC1091
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
if [ -z "$codename" ]; then
    echo "deb-src: this system names no release code name in /etc/os-release" >&2
    exit 1
fi

entries=$(python3 - "$codename" <<'EOF'
import glob, re, sys

codename = sys.argv[1]
ours = {codename, codename + "-updates", codename + "-security"}
stanzas = []

def emit(uris, suites, components, signed_by):
    suites = [s for s in suites if s in ours]
    if not uris or not suites:
        return
    stanza = ["Types: deb-src", "URIs: " + " ".join(uris), "Suites: " + " ".join(suites),
              "Components: " + " ".join(components)]
    if signed_by:
        stanza.append("Signed-By: " + signed_by)
    stanzas.append("\n".join(stanza))

# deb822 files.
for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    if path.endswith("corvane-deb-src.sources"):
        continue
    text = open(path, encoding="utf-8", errors="replace").read()
    for block in re.split(r"\n\s*\n", text):
        fields = {}
        for line in block.splitlines():
            if line.startswith("#") or ":" not in line or line[:1].isspace():
                continue
            key, value = line.split(":", 1)
            fields[key.strip().lower()] = value.strip()
        if "deb" not in fields.get("types", "").split():
            continue
        if fields.get("enabled", "yes").lower() == "no":
            continue
        emit(fields.get("uris", "").split(), fields.get("suites", "").split(),
             fields.get("components", "").split(), fields.get("signed-by", ""))

# One-line files.
for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
    try:
        lines = open(path, encoding="utf-8", errors="replace").read().splitlines()
    except OSError:
        continue
    for line in lines:
        line = line.split("#", 1)[0].strip()
        if not line.startswith("deb "):
            continue
        words = line.split()[1:]
        signed_by = ""
        if words and words[0].startswith("["):
            options = []
            while words:
                word = words.pop(0)
                options.append(word)
                if word.endswith("]"):
                    break
            for option in " ".join(options).strip("[]").split():
                if option.startswith("signed-by="):
                    signed_by = option.split("=", 1)[1]
        if len(words) >= 3:
            emit([words[0]], [words[1]], words[2:], signed_by)

print("\n\n".join(stanzas))
EOF
)
if [ -z "$entries" ]; then
    echo "deb-src: no apt entry of this machine serves the $codename release" >&2
    exit 1
fi
printf '%s\n' "$entries" >"$list"
echo "deb-src: wrote $list from this machine's apt entries" >&2
apt-get update -q >&2
