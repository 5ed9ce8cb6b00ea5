#!/bin/sh
# Renders a manual page as a terminal shows it and holds it to the program's own --help: every
# example under the help's "Examples:" stands whole on a line of its own in the page's EXAMPLES
# (at 80 columns, as a terminal shows it), and every option's text is whole and set apart from
# the option's name, as the page's tagged paragraphs set it: the text at the tag's indent, on the
# tag's line when the tag is short, else on the next.
#   check-man-page.sh PAGE PROGRAM [EMULATOR]
set -eu
page=$1 program=$2 emulator=${3:-}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# shellcheck disable=SC2086 # the emulator is one word or none
$emulator "$program" --help > "$scratch/help"

# Plain text, no hyphenation; hyphens and minus signs as the ASCII one a user types.
render() {
    groff -man -Tutf8 -P-cbou -rHY=0 -rLL="$1" "$page" 2> "$scratch/groff.err" |
        sed -e 's/\xe2\x80\x90/-/g' -e 's/\xe2\x88\x92/-/g' -e 's/[[:space:]]*$//'
}
render 78n > "$scratch/narrow"
# Wide enough that no option's text is broken into lines.
render 1000n > "$scratch/wide"
[ -s "$scratch/wide" ] || { echo "FAIL: groff rendered nothing of $page:" >&2; cat "$scratch/groff.err" >&2; exit 1; }

# The examples: the indented lines of the block under "Examples:".
awk '/^Examples:$/ { inside = 1; next }
     inside && /^[[:space:]]*$/ { exit }
     inside && /^[[:space:]]/ { sub(/^[[:space:]]+/, ""); print; next }
     inside { exit }' "$scratch/help" > "$scratch/examples"
# The options: each "  -x, --name ARG   text" row, its text joined from its continuation lines
# (those indented to the text's column), as NAME<TAB>TEXT.
awk '
    function flush() { if (name != "") print name "\t" text; name = "" }
    /^ +[-+][^ ]/ && match($0, /[^ ]/) && RSTART <= 11 {
        flush()
        line = $0
        start = RSTART
        rest = substr(line, start)
        if (match(rest, /  +[^ ]/)) {
            name = substr(rest, 1, RSTART - 1)
            text = substr(rest, RSTART); sub(/^ +/, "", text)
            column = start + RSTART - 1 + RLENGTH - 1
        } else {
            name = rest; sub(/ +$/, "", name); text = ""; column = 0
        }
        next
    }
    name != "" && /^ +[^ ]/ {
        match($0, /[^ ]/)
        if (column == 0 && RSTART >= 20) column = RSTART
        if (RSTART == column) {
            piece = substr($0, RSTART)
            text = text == "" ? piece : text " " piece
            next
        }
    }
    { flush() }
    END { flush() }' "$scratch/help" > "$scratch/options"

status=0
if [ ! -s "$scratch/examples" ]; then
    echo "FAIL: $program --help shows no examples" >&2
    status=1
fi
# Each example is a whole line of the page's EXAMPLES, spaces aside.
awk -v examples="$scratch/examples" '
    function squeeze(s) { gsub(/[[:space:]]+/, " ", s); sub(/^ /, "", s); sub(/ $/, "", s); return s }
    /^EXAMPLES$/ { inside = 1; next }
    inside && /^[^ ]/ { inside = 0 }
    inside { shown[squeeze($0)] = 1 }
    END {
        bad = 0
        while ((getline example < examples) > 0) {
            if (!(squeeze(example) in shown)) { print "FAIL: the example \"" example "\" is not a line of its own in EXAMPLES"; bad = 1 }
        }
        exit bad
    }' "$scratch/narrow" >&2 || {
    status=1
    echo "the page's EXAMPLES at 80 columns:" >&2
    sed -n '/^EXAMPLES$/,/^[^ E]/p' "$scratch/narrow" >&2
}
if [ ! -s "$scratch/options" ]; then
    echo "FAIL: $program --help lists no options" >&2
    status=1
fi
# man's layout: a section's text at 7 columns, a tagged paragraph's text 7 further.
awk -F '\t' -v rendered="$scratch/wide" '
    function squeeze(s) { gsub(/[[:space:]]+/, " ", s); sub(/^ /, "", s); sub(/ $/, "", s); return s }
    BEGIN { tag = "       "; body = 15; while ((getline line < rendered) > 0) page[++n] = line }
    {
        name = $1; text = squeeze($2); whole = 0
        # A text that runs on from its name, one space after it, leaves the option none.
        if (text == "") {
            print "FAIL: the option row \"" name "\" has no text set apart from the name"
            bad = 1
            next
        }
        for (i = 1; i <= n && !whole; i++) {
            if (substr(page[i], 1, 7 + length(name)) != tag name) continue
            after = substr(page[i], 8 + length(name))
            if (after == "") {
                # The text on the next line, at the body column.
                whole = (substr(page[i + 1], 1, body - 1) ~ /^ *$/ &&
                                       substr(page[i + 1], body, 1) != " " &&
                                       squeeze(page[i + 1]) == text)
            } else if (7 + length(name) < body - 1) {
                whole = substr(page[i], 8 + length(name), body - 8 - length(name)) ~ /^ +$/ &&
                        substr(page[i], body, 1) != " " && squeeze(substr(page[i], body)) == text
            }
        }
        if (!whole) {
            print "FAIL: the option " name " does not stand apart from its whole text \"" text "\"; the page shows:"
            for (i = 1; i <= n; i++) if (index(page[i], name)) print page[i] (i < n ? "\n" page[i + 1] : "")
            bad = 1
        }
    }
    END { exit bad }' "$scratch/options" >&2 || status=1

[ "$status" -eq 0 ] &&
    echo "$(basename "$page"): $(wc -l < "$scratch/examples") examples one to a line, $(wc -l < "$scratch/options") options whole"
exit "$status"
