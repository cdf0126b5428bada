#!/usr/bin/env bash
# Writes bash, zsh and fish completions for qel from the option table that --help prints, so that
# they name exactly the options the program takes: generate_completions.sh QEL OUTPUT_DIR
set -euo pipefail
qel=$1
out=$2
mkdir -p "$out/bash" "$out/zsh" "$out/fish"

# The long and short options of one --help text, one a line.
options_of() {
  "$qel" "$@" --help 2>/dev/null | grep -E '^\s+-' | grep -oE '(^|[ ,])--?[A-Za-z][A-Za-z0-9-]*' |
    sed -E "s/^[ ,]//" | sort -u || true
}
global=$(options_of)
watermark=$(options_of watermark)
run=$(options_of run)
fonts=$(options_of fonts)
commands="run watermark fonts"

{
  echo "# bash completion for qel, generated from its --help"
  echo "_qel() {"
  echo '  local cur=${COMP_WORDS[COMP_CWORD]} command="" word'
  echo '  for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do'
  echo '    case $word in run|watermark|fonts) command=$word; break;; esac'
  echo '  done'
  echo '  local options'
  echo '  case $command in'
  echo "    watermark) options=\"$(echo $watermark)\";;"
  echo "    run) options=\"$(echo $run)\";;"
  echo "    fonts) options=\"$(echo $fonts)\";;"
  echo "    *) options=\"$(echo $global) $commands\";;"
  echo '  esac'
  echo '  if [[ $cur == -* || -z $command ]]; then'
  echo '    COMPREPLY=($(compgen -W "$options" -- "$cur"))'
  echo '  else'
  echo '    COMPREPLY=($(compgen -f -- "$cur"))'
  echo '  fi'
  echo "}"
  echo "complete -o filenames -F _qel qel"
} >"$out/bash/qel"

{
  echo "#compdef qel"
  echo "# zsh completion for qel, generated from its --help"
  echo "_qel() {"
  echo '  local command=${words[(r)run|watermark|fonts]}'
  echo '  case $command in'
  echo "    watermark) compadd -- $(echo $watermark);;"
  echo "    run) compadd -- $(echo $run);;"
  echo "    fonts) compadd -- $(echo $fonts);;"
  echo "    *) compadd -- $(echo $global) $commands;;"
  echo '  esac'
  echo '  _files'
  echo "}"
  echo '_qel "$@"'
} >"$out/zsh/_qel"

{
  echo "# fish completion for qel, generated from its --help"
  for command in $commands; do
    echo "complete -c qel -n '__fish_use_subcommand' -a $command"
  done
  emit() {
    local condition=$1
    shift
    for option in "$@"; do
      if [[ $option == --* ]]; then
        echo "complete -c qel -n \"$condition\" -l ${option#--}"
      else
        echo "complete -c qel -n \"$condition\" -s ${option#-}"
      fi
    done
  }
  emit "__fish_use_subcommand" $global
  emit "__fish_seen_subcommand_from watermark" $watermark
  emit "__fish_seen_subcommand_from run" $run
  emit "__fish_seen_subcommand_from fonts" $fonts
} >"$out/fish/qel.fish"
