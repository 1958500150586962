#!/usr/bin/env bash
# The generated bash completion of each command loads in a plain bash (no
# bash-completion package needed), offers exactly the command's subcommands
# (from its --help) on an empty word, the options of a subcommand after "-",
# and an option's choices after it.
# Usage: completion_test.sh <completion dir> <name>=<command binary>...
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=$1
shift
failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

# complete <script> <name> <words...>: the candidates for the last word, sorted.
complete_words() {
  local script=$1 name=$2
  shift 2
  bash --norc --noprofile -c '
    set -u
    source "$1" || exit 3
    name=$2
    shift 2
    registration=$(complete -p "$name" 2>/dev/null) || { echo "no completion registered for $name" >&2; exit 4; }
    fn=$(sed -n "s/.* -F \([^ ]*\) .*/\1/p" <<<"$registration")
    COMP_WORDS=("$name" "$@")
    COMP_CWORD=$#
    COMPREPLY=()
    "$fn"
    printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort' bash "$script" "$name" "$@"
}

for pair in "$@"; do
  name=${pair%%=*}
  binary=${pair#*=}
  script=$dir/$name
  [ -f "$script" ] || { fail "$name: no completion script $script"; continue; }
  help=$(bash "$here/../help_options.sh" "$binary") || { fail "$name: could not read its --help"; continue; }

  want=$(awk '$1 == "sub" && $2 !~ /\// { print $2 }' <<<"$help" | LC_ALL=C sort)
  got=$(complete_words "$script" "$name" "") || { fail "$name: the completion script does not load"; continue; }
  [ "$got" = "$want" ] || fail "$name: '$name <Tab>' offers [$(echo $got)], the subcommands are [$(echo $want)]"

  # Each subcommand: its options after "-", and the choices of its options.
  while read -r sub; do
    [ -n "$sub" ] || continue
    want=$(awk -v s="$sub" '$1 == "opt" && $2 == s { print $3 }' <<<"$help" | LC_ALL=C sort)
    got=$(complete_words "$script" "$name" "$sub" "-")
    [ "$got" = "$want" ] || fail "$name: '$name $sub -<Tab>' offers [$(echo $got)], expected [$(echo $want)]"
    while read -r flag choices; do
      [ -n "$choices" ] || continue
      want=$(tr ' ' '\n' <<<"$choices" | LC_ALL=C sort)
      got=$(complete_words "$script" "$name" "$sub" "$flag" "")
      [ "$got" = "$want" ] || fail "$name: '$name $sub $flag <Tab>' offers [$(echo $got)], expected [$(echo $want)]"
    done < <(awk -v s="$sub" '$1 == "opt" && $2 == s && NF > 3 { $1 = ""; $2 = ""; print }' <<<"$help")
  done < <(awk '$1 == "sub" && $2 !~ /\// { print $2 }' <<<"$help")
done

if [ "$failures" -ne 0 ]; then
  echo "$failures completion fault(s)"
  exit 1
fi
echo "the completion of each command offers its subcommands, their options and choices"
