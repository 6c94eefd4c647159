# Sourced by scripts/run and scripts/test: installs what is missing, builds.
set -euo pipefail

RAIZ="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

PACOTES_COMPILACAO=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-tools-dev qt6-l10n-tools libpoppler-qt6-dev
    nlohmann-json3-dev libssl-dev libgmime-3.0-dev libqpdf-dev fonts-dejavu-core)
# The eye and monkey on the password button need a colour emoji font on Linux.
PACOTES_EXECUCAO=(fonts-noto-color-emoji)
PACOTES_TESTES=(python3 python3-aiosmtpd python3-cryptography openssl qpdf poppler-utils curl clang-format-14)
# clang and its libFuzzer runtime, for ./scripts/fuzz only.
PACOTES_FUZZ=(clang-14 libclang-rt-14-dev)

# Installs the Debian packages that are not installed yet; apt-get update runs
# only when something is missing, so a second run is quick and offline.
instalar_em_falta() {
    local em_falta=()
    local pacote
    for pacote in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pacote" 2>/dev/null | grep -q 'install ok installed'; then
            em_falta+=("$pacote")
        fi
    done
    [ ${#em_falta[@]} -eq 0 ] && return 0
    echo "A instalar: ${em_falta[*]}"
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    "${sudo[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${em_falta[@]}"
}

# configurar <build dir> <cmake options...>
configurar() {
    local pasta="$1"
    shift
    # ccache, where a developer has it, lets several checkouts share objects;
    # CI builds without it.
    local lancador=()
    if command -v ccache >/dev/null 2>&1; then
        export CCACHE_BASEDIR="$RAIZ" CCACHE_NOHASHDIR=true
        lancador=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    fi
    cmake -S "$RAIZ" -B "$RAIZ/$pasta" -G Ninja "${lancador[@]}" "$@"
}

# compilar <build dir> <cmake options...>
compilar() {
    configurar "$@"
    cmake --build "$RAIZ/$1" --parallel "$(nproc)"
}

# Fails, naming the files, when a C++ source differs from the committed
# .clang-format; the fix is `clang-format-14 -i` on those files.
verificar_formato() {
    local fontes=() diferentes=() ficheiro
    mapfile -d '' fontes < <(find "$RAIZ"/{app,batch,gui,mail,settings,tests,bench} \
        -name 'build*' -prune -o \( -name '*.cpp' -o -name '*.h' \) -print0)
    for ficheiro in "${fontes[@]}"; do
        clang-format-14 --dry-run --Werror "$ficheiro" >/dev/null 2>&1 || diferentes+=("${ficheiro#"$RAIZ"/}")
    done
    [ ${#diferentes[@]} -eq 0 ] && return 0
    echo "Formato diferente do .clang-format (clang-format-14 -i):" >&2
    printf '  %s\n' "${diferentes[@]}" >&2
    return 1
}
