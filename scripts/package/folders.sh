# Where install.sh and uninstall.sh put things; sourced by both, so they always agree.
choose_folders() {
    case "${1:-}" in
        --system)
            root=${DESTDIR:-}
            vst3="$root/usr/lib/vst3"
            clap="$root/usr/lib/clap"
            lv2="$root/usr/lib/lv2"
            bin="$root/usr/local/bin"
            share="$root/usr/local/share" ;;
        "")
            [ -n "${HOME:-}" ] || { echo "HOME is not set" >&2; exit 1; }
            vst3="$HOME/.vst3"
            clap="$HOME/.clap"
            lv2="$HOME/.lv2"
            bin="$HOME/.local/bin"
            share="${XDG_DATA_HOME:-$HOME/.local/share}" ;;
        *)
            echo "usage: $0 [--system]" >&2
            exit 2 ;;
    esac
    docs="$share/doc/nimbrel-saturator"
    manifest="$docs/installed-files"
}
