#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks that bash-completion,
# looking in that prefix's share folder as it looks in /usr/share and
# /usr/local/share, loads the completion of both programs.
#   check_install.sh CMAKE BUILD_DIR SOURCE_DIR
set -euo pipefail
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$1" --install "$2" --prefix "$prefix" >/dev/null
status=0
for program in dotplan dotview; do
    cmp -s "$prefix/share/bash-completion/completions/$program" "$3/completions/$program" ||
        { echo "share/bash-completion/completions/$program missing or different"; status=1; }
done
loaded=$(XDG_DATA_DIRS="$prefix/share" BASH_COMPLETION_USER_DIR="$prefix/none" bash --norc --noprofile -c '
    . /usr/share/bash-completion/bash_completion
    __load_completion dotplan && __load_completion dotview && complete -p dotplan dotview')
if [ "$loaded" != $'complete -F _dotplan dotplan\ncomplete -F _dotview dotview' ]; then
    echo "bash-completion did not load them: '$loaded'"
    status=1
fi
exit $status
