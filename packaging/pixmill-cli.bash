# bash completion for pixmill-cli: options, folders and files for their
# values, and the output formats the program itself lists.
_pixmill_cli() {
  local cur prev
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  case $prev in
    --dest)
      COMPREPLY=($(compgen -d -- "$cur"))
      return ;;
    --source | --script)
      COMPREPLY=($(compgen -f -- "$cur"))
      return ;;
    --format)
      local formats
      formats=$("${COMP_WORDS[0]}" --list-formats 2>/dev/null |
        sed -n 's/.*(\*\.\([A-Za-z0-9]*\)).*/\1/p')
      COMPREPLY=($(compgen -W "$formats" -- "$cur"))
      return ;;
    --log-format | -e)
      return ;;
  esac
  if [[ $cur == -* ]]; then
    local options
    options=$("${COMP_WORDS[0]}" --help 2>/dev/null | grep -oE '(^|[ ,])--?[a-z][a-z-]*' | tr -d ' ,' | sort -u)
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi
  COMPREPLY=($(compgen -f -X '!*.bsc' -- "$cur") $(compgen -d -- "$cur"))
}
complete -o filenames -F _pixmill_cli pixmill-cli
