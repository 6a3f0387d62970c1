# bash completion for kelda-cli
_kelda_cli() {
  local cur prev words cword
  _init_completion || return
  local commands="login logout search get tasks pause resume rm wait show browse export stats quota packages apps"
  local options="--open-api --download-service --data-dir --config --format --quiet --verbose --version --help"
  case "$prev" in
    --format) COMPREPLY=($(compgen -W "table json csv" -- "$cur")); return ;;
    --data-dir|--to) _filedir -d; return ;;
    --config|--numbers) _filedir; return ;;
    --types) COMPREPLY=($(compgen -W "abs xml pdf prs cit fam all" -- "$cur")); return ;;
  esac
  local command="" i
  for ((i = 1; i < cword; i++)); do
    case "${words[i]}" in
      --open-api|--download-service|--data-dir|--config|--format) ((i++)) ;;
      -*) ;;
      *) command="${words[i]}"; break ;;
    esac
  done
  if [[ -z "$command" ]]; then
    COMPREPLY=($(compgen -W "$commands $options" -- "$cur"))
    return
  fi
  case "$command" in
    pause|resume|rm|wait|show|browse|export|stats)
      if [[ "$cur" != -* ]]; then
        local ids
        ids=$(kelda-cli tasks --format json 2>/dev/null | sed -n 's/"id":"\([^"]*\)"/\n\1\n/gp' | grep -v '[{}]')
        COMPREPLY=($(compgen -W "$ids ALL" -- "$cur"))
        return
      fi ;;
  esac
  COMPREPLY=($(compgen -W "--help --format $(kelda-cli "$command" --help 2>/dev/null | grep -o -- '--[a-z-]*' | sort -u)" -- "$cur"))
}
complete -F _kelda_cli kelda-cli
