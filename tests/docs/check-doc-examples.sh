#!/bin/sh
# Runs the yorlctl examples that a document shows ("$ yorlctl ..." in a code block, followed by
# what it prints) where they can run here: on the roof simulator (--sim), or commands that open
# no port, or a port that this machine lacks. Each must print what the document shows, stdout and
# stderr together as on a terminal, with what differs from run to run made alike on both sides:
# pseudo-terminal numbers, times and durations, the journal's ISO times, the plug-in's path and
# the home folder (shown as ~). A line "..." in the document stands for any lines. A run of equal lines counts as one, since
# how many progress lines a move prints depends on the machine's pace. A line "^C" is the user's
# Ctrl-C: the example is interrupted as soon as what it printed so far shows the lines before it.
# Examples that need a real controller, a real device or a person are named as not run.
#
# The examples on the simulator run side by side, each with a simulator of its own; the others
# run one after another in the document's order, since a port one of them stores is the one the
# next opens; a journal example first waits for those before it, one of which wrote its file.
#   check-doc-examples.sh YORLCTL EMULATOR DOCUMENT...
set -eu
yorlctl=$1 emulator=$2
shift 2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
ran=0
# How long an example may wait for the output that comes before its Ctrl-C, in tenths of a second.
interrupt_wait=600

normalise() {
    sed -E -e "s|$scratch/home|~|g" -e 's|/dev/pts/[0-9]+|/dev/pts/N|g' \
        -e 's/[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z/TIME/g' \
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

# Runs one example (EXAMPLE WORD...) into EXAMPLE.actual, with the Ctrl-C its document shows.
run_example() {
    run_base=$1
    shift
    # shellcheck disable=SC2086 # the emulator is one word or none
    (cd "$scratch" && HOME="$scratch/home" XDG_CONFIG_HOME='' TERM=dumb \
        exec $emulator "$yorlctl" "$@" > "$run_base.actual" 2>&1) &
    run_pid=$!
    if [ -e "$run_base.before" ]; then
        waited=0
        while kill -0 "$run_pid" 2> /dev/null && [ "$waited" -lt "$interrupt_wait" ]; do
            normalise "$run_base.actual" > "$run_base.sofar"
            if matches "$run_base.before" "$run_base.sofar"; then
                kill -INT "$run_pid" 2> /dev/null || true
                break
            fi
            sleep 0.1
            waited=$((waited + 1))
        done
    fi
    wait "$run_pid" || true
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
        base=${example%.cmd}
        read -r line command < "$example"
        echo "$(basename "$document"):$line: $command" > "$base.where"
        set -f
        # shellcheck disable=SC2086 # the command's words, as the document wrote them
        set -- $command
        set +f
        runnable=no
        background=no
        case "$command" in
        "yorlctl --sim "*) runnable=yes background=yes ;;
        "yorlctl info" | "yorlctl port /dev/"*) runnable=yes ;;
        "yorlctl journal "*)
            # Reads what an example before it wrote on the simulator: those end first.
            wait
            runnable=yes
            ;;
        "yorlctl status")
            # Runs after the document stored a port this machine lacks, as it shows.
            stored=$(sed -n 's/^PortName *= *//p' "$scratch/home/.config/yorl/yorlctl.ini" 2>/dev/null)
            [ -n "$stored" ] && [ ! -e "$stored" ] && runnable=yes
            ;;
        esac
        if [ "$runnable" != yes ] || [ "$1" != yorlctl ]; then
            echo "not run here: $(cat "$base.where")"
            continue
        fi
        shift
        # What the document shows, without its Ctrl-C; and what comes before that, as far as it
        # must have come when the key is pressed.
        grep -vx '\^C' "$base.out" > "$base.shown" || true
        normalise "$base.shown" > "$base.want"
        if grep -qx '\^C' "$base.out"; then
            sed -n '/^\^C$/q; p' "$base.out" > "$base.typed"
            { normalise "$base.typed"; echo "..."; } > "$base.before"
        fi
        : > "$base.ran"
        if [ "$background" = yes ]; then
            run_example "$base" "$@" &
        else
            run_example "$base" "$@"
        fi
    done
    wait
    for ran_marker in "$scratch/examples"/*.ran; do
        [ -e "$ran_marker" ] || continue
        base=${ran_marker%.ran}
        normalise "$base.actual" > "$base.got"
        ran=$((ran + 1))
        if matches "$base.want" "$base.got"; then
            echo "as shown: $(cat "$base.where")"
        else
            echo "FAIL: $(cat "$base.where") prints, made alike:" >&2
            cat "$base.got" >&2
            echo "where the document shows, made alike:" >&2
            cat "$base.want" >&2
            status=1
        fi
    done
done
[ "$ran" -gt 0 ] || { echo "FAIL: no example was run" >&2; exit 1; }
exit "$status"
