#!/bin/sh
# Runs the yorlctl examples that a document shows ("$ yorlctl ..." in a code block, followed by
# what it prints) where they can run here: on the roof simulator (--sim), or commands that open
# no port, or a port that this machine lacks. Each must print what the document shows, stdout and
# stderr together as on a terminal, with what differs from run to run made alike on both sides:
# pseudo-terminal numbers, times and durations, the plug-in's path and the home folder (shown as
# ~). A line "..." in the document stands for any lines. A run of equal lines counts as one, since
# how many progress lines a move prints depends on the machine's pace. Examples that need a real
# controller, a real device or a person are named as not run.
#   check-doc-examples.sh YORLCTL EMULATOR DOCUMENT...
set -eu
yorlctl=$1 emulator=$2
shift 2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
ran=0

normalise() {
    sed -E -e "s|$scratch/home|~|g" -e 's|/dev/pts/[0-9]+|/dev/pts/N|g' \
        -e 's|[^ "]*/libYORL\.so|LIBYORL|g' -e 's/[0-9]+\.[0-9]+/T/g' "$1" | uniq
}

# Whether every run of lines between "..." lines of the expected output appears in the actual
# output, in order, the first at its start and the last at its end unless a "..." stands there.
matches() {
    awk -v expected="$1" '
        BEGIN {
            while ((getline line < expected) > 0) {
                if (line ~ /^[ \t]*\.\.\.[ \t]*$/) line = "..."
                want[++n] = line
            }
        }
        { got[++m] = $0 }
        END {
            at = 1; i = 1
            while (i <= n) {
                if (want[i] == "...") { loose = 1; i++; continue }
                j = i; while (j <= n && want[j] != "...") j++
                length_ = j - i; found = 0
                for (start = at; start + length_ - 1 <= m; start++) {
                    ok = 1
                    for (k = 0; k < length_; k++) if (got[start + k] != want[i + k]) { ok = 0; break }
                    if (ok) { found = 1; break }
                    if (!loose) break
                }
                if (!found) exit 1
                at = start + length_; i = j; loose = 0
            }
            if (want[n] != "..." && at != m + 1) exit 1
        }' "$2"
}

for document in "$@"; do
    mkdir -p "$scratch/home"
    rm -rf "$scratch/home/.config" "$scratch/examples"
    mkdir "$scratch/examples"
    # Each example as two files: NNN.cmd (the command line and its document line) and NNN.out.
    awk -v out="$scratch/examples" '
        /^```/ { inside = !inside; if (!inside) current = ""; next }
        inside && /^\$ / {
            current = sprintf("%s/%03d", out, ++count)
            printf "%d %s\n", NR, substr($0, 3) > (current ".cmd")
            printf "" > (current ".out")
            next
        }
        inside && current != "" { print > (current ".out") }
    ' "$document"
    for example in "$scratch/examples"/*.cmd; do
        [ -e "$example" ] || continue
        read -r line command < "$example"
        where="$(basename "$document"):$line: $command"
        set -f
        # shellcheck disable=SC2086 # the command's words, as the document wrote them
        set -- $command
        set +f
        runnable=no
        case "$command" in
        "yorlctl info" | "yorlctl port /dev/"* | "yorlctl --sim "*) runnable=yes ;;
        "yorlctl status")
            # Runs after the document stored a port this machine lacks, as it shows.
            stored=$(sed -n 's/^PortName *= *//p' "$scratch/home/.config/yorl/yorlctl.ini" 2>/dev/null)
            [ -n "$stored" ] && [ ! -e "$stored" ] && runnable=yes
            ;;
        esac
        if [ "$runnable" != yes ] || [ "$1" != yorlctl ]; then
            echo "not run here: $where"
            continue
        fi
        shift
        # shellcheck disable=SC2086 # the emulator is one word or none
        (cd "$scratch" && HOME="$scratch/home" XDG_CONFIG_HOME='' TERM=dumb \
            $emulator "$yorlctl" "$@" > "$scratch/actual" 2>&1) || true
        normalise "${example%.cmd}.out" > "$scratch/want"
        normalise "$scratch/actual" > "$scratch/got"
        ran=$((ran + 1))
        if matches "$scratch/want" "$scratch/got"; then
            echo "as shown: $where"
        else
            echo "FAIL: $where prints, made alike:" >&2
            cat "$scratch/got" >&2
            echo "where the document shows, made alike:" >&2
            cat "$scratch/want" >&2
            status=1
        fi
    done
done
[ "$ran" -gt 0 ] || { echo "FAIL: no example was run" >&2; exit 1; }
exit "$status"
