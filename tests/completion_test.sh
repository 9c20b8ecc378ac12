#!/usr/bin/env bash
# The bash completion of both programs, through an interactive bash that
# loads the scripts the .deb installs and asks each one as the shell would:
# quarn's options, -f formats, file and directory; meldry's options, piece 0
# and directory. Usage: completion_test.sh COMPLETION_DIRECTORY
set -euo pipefail
scripts=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p SET out 'my docs'
touch report.txt backup.zip top.0 SET/REPORT.0 SET/REPORT.1 'my docs/A.0'

# Prints, one a line and sorted, what completing the last word of the command
# line given offers.
offered() {
  bash --norc --noprofile -i -c '
    source "$1/meldry"; source "$1/quarn"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    function=$(complete -p "$1" | sed -n "s/.*-F \([^ ]*\).*/\1/p")
    "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    if ((${#COMPREPLY[@]})); then printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort; fi' bash "$scripts" "$@" 2>/dev/null
}

failed=0
expect() {
  local want=$1
  shift
  local got
  got=$(offered "$@" | tr '\n' ' ')
  if [ "$got" != "$want" ]; then
    echo "FAILED: completing '$*' offered '$got', not '$want'"
    failed=1
  fi
}

expect 'SET backup.zip my docs out report.txt top.0 ' quarn ''
expect '-- --help --version ' quarn --
expect '1.2M 1.44M ' quarn -f 1
expect '1.2M 1.44M 2.88M 360K 720K ' quarn -s 1K -f ''
expect '' quarn -s ''
expect 'report.txt ' quarn rep
expect 'SET my docs out ' quarn -f 720K backup.zip ''
expect 'out ' quarn -n R.TXT -- -r.txt o
expect '-? -h -t ' meldry -
expect 'SET my docs out top.0 ' meldry ''
expect 'SET/REPORT.0 ' meldry -t SET/
expect 'my docs/A.0 ' meldry 'my docs/'
expect 'SET my docs out ' meldry SET/REPORT.0 ''
exit $failed
