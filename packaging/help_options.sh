#!/usr/bin/env bash
# Prints what a command accepts, read from its own --help and each
# subcommand's --help (the commands' CLI11 layout), one record a line:
#   sub <name>                       a subcommand
#   opt <scope> <flag> [choice...]   an option; scope "." is the command itself;
#                                    the choices of a TEXT:{a,b} option follow
# The build generates the bash completion from it and the tests compare it
# with the manual pages, so both follow the commands' options.
# Usage: help_options.sh <command> [subcommand-depth-limit]
set -euo pipefail
cmd=$1
limit=${2:-3}

# Parses one --help text on stdin: "sub <name>" and "opt <flag> [choices]" lines.
parse() {
  awk '
    /^[A-Za-z][A-Za-z ]*:[ \t]*$/ { section = tolower($0); next }
    section ~ /^subcommands:/ && /^  [A-Za-z0-9]/ { print "sub", $1; next }
    section ~ /^options:/ && /^  -/ {
      flags = $1
      choices = ""
      if ($2 ~ /:\{.*\}$/) {
        choices = $2
        sub(/^[^{]*\{/, "", choices)
        sub(/\}$/, "", choices)
        gsub(/,/, " ", choices)
      }
      n = split(flags, names, ",")
      for (i = 1; i <= n; i++)
        if (names[i] ~ /^-/) print "opt", names[i], choices
    }'
}

# walk <scope> <args...>: the records of one (sub)command, then of its subcommands.
walk() {
  local scope=$1 depth=$2
  shift 2
  local help
  if ! help=$("$cmd" "$@" --help 2>&1); then
    echo "help_options: '$cmd $* --help' failed" >&2
    return 1
  fi
  local subs=() kind a b
  while read -r kind a b; do
    case $kind in
      sub) subs+=("$a") ;;
      opt) echo "opt $scope $a${b:+ $b}" ;;
    esac
  done < <(parse <<<"$help")
  local s
  for s in "${subs[@]}"; do
    local name=${scope#.}
    name=${name:+$name/}$s
    echo "sub $name"
    if [ "$depth" -lt "$limit" ]; then
      walk "$name" $((depth + 1)) "$@" "$s"
    fi
  done
}

walk . 1
