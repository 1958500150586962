#!/usr/bin/env bash
# Every command's manual page against what the command accepts (its --help and
# each subcommand's, read by help_options.sh), both ways:
#  - each subcommand has a "## <name>" part under "# COMMANDS", and no part
#    names a subcommand the command does not have;
#  - each option appears in bold (*--name*) in its own part (the command's own
#    options anywhere outside the subcommand parts), and no bold option in a
#    part is one that part's subcommand does not accept (outside the parts, one
#    that neither the command nor any subcommand accepts).
# -h/--help is required of the command itself, not repeated for each subcommand.
# Usage: man_options_test.sh <man source dir> <name>=<command binary>...
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mandir=$1
shift
failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

# The page's (scope, bold option) pairs and its subcommand parts:
#   part <name>    opt <scope> <flag>
page_records() {
  awk '
    /^# / { scope = "."; commands = ($0 == "# COMMANDS"); next }
    /^## / { if (commands) { scope = substr($0, 4); print "part", scope }; next }
    {
      line = $0
      while (match(line, /\*-[-A-Za-z0-9]+\*/)) {
        print "opt", (scope == "" ? "." : scope), substr(line, RSTART + 1, RLENGTH - 2)
        line = substr(line, RSTART + RLENGTH)
      }
    }' "$1"
}

for pair in "$@"; do
  name=${pair%%=*}
  binary=${pair#*=}
  page=$mandir/$name.1.scd
  if [ ! -f "$page" ]; then
    fail "$name: no manual page $page"
    continue
  fi
  if ! help=$(bash "$here/../help_options.sh" "$binary"); then
    fail "$name: could not read its --help"
    continue
  fi
  man=$(page_records "$page")

  help_subs=$(awk '$1 == "sub" { print $2 }' <<<"$help" | sort -u)
  page_subs=$(awk '$1 == "part" { print $2 }' <<<"$man" | sort -u)
  while read -r s; do
    [ -n "$s" ] && fail "$name: subcommand '$s' has no '## $s' part in $name.1.scd"
  done < <(comm -23 <(echo "$help_subs") <(echo "$page_subs"))
  while read -r s; do
    [ -n "$s" ] && fail "$name: $name.1.scd describes '$s', which $name does not have"
  done < <(comm -13 <(echo "$help_subs") <(echo "$page_subs"))

  help_opts=$(awk '$1 == "opt" && !($2 != "." && ($3 == "-h" || $3 == "--help")) { print $2, $3 }' <<<"$help" | sort -u)
  page_opts=$(awk '$1 == "opt" { print $2, $3 }' <<<"$man" | sort -u)
  # Outside the subcommand parts a page may describe an option that several
  # subcommands share; it must still be one the command accepts somewhere.
  accepted=$( (awk '$1 == "opt" { print $2, $3 }' <<<"$help"
               awk '$1 == "opt" { print ".", $3 }' <<<"$help") | sort -u)
  while read -r scope flag; do
    [ -n "$scope" ] || continue
    where=${scope/#./the command\'s own options}
    fail "$name: option $flag ($where) is not in $name.1.scd"
  done < <(comm -23 <(echo "$help_opts") <(echo "$page_opts"))
  while read -r scope flag; do
    [ -n "$scope" ] || continue
    where=${scope/#./the command\'s own options}
    fail "$name: $name.1.scd lists $flag under $where, which does not accept it"
  done < <(comm -13 <(echo "$accepted") <(echo "$page_opts"))
done

if [ "$failures" -ne 0 ]; then
  echo "$failures difference(s) between the commands and their manual pages"
  exit 1
fi
names=()
for pair in "$@"; do names+=("${pair%%=*}"); done
echo "every option of ${names[*]} is in its manual page, and nothing more"
