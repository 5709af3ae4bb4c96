# Bash completion for rulesift: commands, each command's options, and files where a file goes.
# Source it, or install it as /usr/share/bash-completion/completions/rulesift.
_rulesift()
{
    local cur prev command
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    command=${COMP_WORDS[1]}
    local commands="check explain lint list add remove defaults import export copy delete-all
        bases delete-base sweep deliver milter"
    if [ "$COMP_CWORD" -eq 1 ]; then
        COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
        return
    fi
    local list="--filters --registry"
    local opts
    case $command in
        check) opts="$list --global --login --address --rule --json --explain --matched-only
               --stats --only --count --files-with-matches --silent --recursive --jobs
               --progress --no-progress --quiet --split-only -c -l -q -r" ;;
        explain) opts="$list --global --login --address --rule --json --matched-only
                 --recursive --progress --no-progress --quiet -r" ;;
        list | export) opts=$list ;;
        add) opts="$list --field --condition --text --action --create" ;;
        remove | defaults) opts="$list --create" ;;
        import) opts="$list --allow-empty --create" ;;
        copy) opts="$list --from --from-registry --merge --create" ;;
        delete-all) opts="$list --yes --create" ;;
        delete-base) opts="--yes" ;;
        sweep) opts="--apply --watch --notify --config --check --connect --recheck --quiet --verbose --debug" ;;
        deliver) opts="$list --config --global --login --address --maildir --save-maildir
                 --spam-maildir --header --max-size --recipient" ;;
        milter) opts="--socket --lists --registry --global --spam --header --recheck" ;;
        *) opts="" ;;
    esac
    case $prev in
        --filters | --global | --from | --lists | --config)
            COMPREPLY=($(compgen -f -- "$cur"))
            return ;;
        --field)
            COMPREPLY=($(compgen -W "To From Subject Header" -- "$cur"))
            return ;;
        --condition)
            COMPREPLY=($(compgen -W "Contains DoesNotContain BeginsWith EndsWith ContainsAny
                ContainsNone Empty ContainsAll" -- "$cur"))
            return ;;
        --action | --only)
            COMPREPLY=($(compgen -W "delete retrieve show save return ignore spam-folder
                no-spam-folder no-action none" -- "$cur"))
            return ;;
        --maildir | --save-maildir | --spam-maildir)
            COMPREPLY=($(compgen -d -- "$cur"))
            return ;;
        --registry | --from-registry | --login | --address | --text | --rule | --jobs | --max-size | --recipient)
            return ;;
    esac
    if [ "$command" = sweep ] && [[ $cur != -* ]]; then
        # The accounts of the configuration the line names, else of the default one.
        local conf=${XDG_CONFIG_HOME:-$HOME/.config}/rulesift/accounts.conf i
        for ((i = 2; i < COMP_CWORD; i++)); do
            [ "${COMP_WORDS[i]}" = --config ] && conf=${COMP_WORDS[i+1]}
        done
        local accounts
        accounts=$(sed -n 's/^[[:space:]]*\[account[[:space:]]\{1,\}\([^]]*[^][:space:]]\)[[:space:]]*\].*/\1/p' \
            "$conf" 2>/dev/null)
        COMPREPLY=($(compgen -W "$accounts" -- "$cur"))
        return
    fi
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$opts --help" -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}
complete -o filenames -F _rulesift rulesift
