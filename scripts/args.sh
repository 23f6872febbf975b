# Sourced by the commands in this folder, for their arguments: each command's usage is its own
# header comment, and a wrong argument is one line and exit status 2, before anything is done.
skv_command=scripts/${0##*/}

# The header comment of the command: from its second line to the first line that is not one.
usage() {
  sed -n '2,/^[^#]/{/^#/!q;s/^# \{0,1\}//;p}' "$0"
}

usage_error() {
  echo "$skv_command: $* (see $skv_command --help)" >&2
  exit 2
}

# wants_number OPTION VALUE: VALUE is a whole number above 0.
wants_number() {
  case ${2:-} in
    '' | *[!0-9]* | 0*) usage_error "$1 takes a whole number above 0, not \"${2:-}\"" ;;
  esac
}

# Only -h or --help, or no argument at all.
no_arguments() {
  case ${1:-} in
    '') ;;
    -h | --help) usage; exit 0 ;;
    *) usage_error "unknown argument $1" ;;
  esac
}
