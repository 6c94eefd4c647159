#!/usr/bin/env bash
# Sets the batch run of this checkout beside that of another commit (usually
# the one before a change to the run): builds bench_lote in Release for both,
# the other commit's program with this checkout's benchmark and test servers,
# then in each round starts one aiosmtpd and runs a batch through the window
# with each build in turn (the order alternating between rounds), and prints
# the per-file cost of both and their ratio. Ends with the longest gap of a GUI
# timer during a run against a server that answers each reply after 1 s.
#
#   bench/lote/comparar.sh <commit> [rounds, default 3] [files, default 1000]
set -euo pipefail

RAIZ="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
base="${1:?usage: bench/lote/comparar.sh <commit> [rounds] [files]}"
voltas="${2:-3}"
ficheiros="${3:-1000}"
export QT_QPA_PLATFORM=offscreen

tmp="$(mktemp -d)"
servidor=""
terminar() {
    [ -n "$servidor" ] && kill "$servidor" 2>/dev/null || true
    rm -rf "$tmp"
}
trap terminar EXIT

compilar() { # <source> <build dir>
    local lancador=()
    if command -v ccache >/dev/null 2>&1; then
        lancador=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    fi
    CCACHE_BASEDIR="$1" CCACHE_NOHASHDIR=true cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DTALONIX_BENCH=ON "${lancador[@]}" >/dev/null
    CCACHE_BASEDIR="$1" CCACHE_NOHASHDIR=true cmake --build "$2" --parallel 2 --target bench_lote >/dev/null
}

echo "Building $base and this checkout..."
mkdir "$tmp/base"
git -C "$RAIZ" archive "$base" | tar -x -C "$tmp/base"
cp "$RAIZ"/bench/lote/{CMakeLists.txt,bench_lote.cpp,lote.h,modos.cpp} "$tmp/base/bench/lote/"
cp "$RAIZ"/tests/mail/{apoio_smtp.cpp,apoio_smtp.h,servidor_roteiro.py} "$tmp/base/tests/mail/"
compilar "$tmp/base" "$tmp/base/build"
compilar "$RAIZ" "$RAIZ/build-bench"
declare -A programa=([antes]="$tmp/base/build/bench/lote/bench_lote" [agora]="$RAIZ/build-bench/bench/lote/bench_lote")
declare -A nome=([antes]="$base" [agora]="this checkout")

correr() { # <antes|agora> <arguments...>: the bench's output; its messages only when it fails
    local qual="$1"
    shift
    "${programa[$qual]}" "$@" 2>"$tmp/mensagens" || { cat "$tmp/mensagens" >&2; return 1; }
}

# A throw-away certificate authority and a certificate for 127.0.0.1.
ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
openssl req -x509 "${ec[@]}" -keyout "$tmp/ca.key" -out "$tmp/ca.pem" -days 2 -subj "/CN=CA de teste" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req "${ec[@]}" -keyout "$tmp/servidor.key" -out "$tmp/servidor.csr" -subj "/CN=servidor" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >"$tmp/servidor.ext"
openssl x509 -req -in "$tmp/servidor.csr" -CA "$tmp/ca.pem" -CAkey "$tmp/ca.key" -CAcreateserial \
    -out "$tmp/servidor.pem" -days 2 -extfile "$tmp/servidor.ext" 2>/dev/null

declare -A tempos=([antes]="" [agora]="")
for volta in $(seq 1 "$voltas"); do
    # aiosmtpd lives while fd 3 holds its stdin open (and at most 300 s).
    caixa="$tmp/caixa$volta"
    mkdir "$caixa"
    mkfifo "$tmp/entrada$volta"
    /usr/bin/python3 "$RAIZ/tests/mail/servidor_aiosmtpd.py" starttls "$tmp/servidor.pem" "$tmp/servidor.key" \
        "$caixa" "rh@empresa.pt:segredo" <"$tmp/entrada$volta" >"$tmp/anuncio$volta" 2>"$tmp/erros$volta" &
    servidor=$!
    exec 3>"$tmp/entrada$volta"
    until grep -q porta "$tmp/anuncio$volta"; do sleep 0.1; done
    porta="$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["porta"])' "$tmp/anuncio$volta")"

    ordem=(antes agora)
    [ $((volta % 2)) -eq 0 ] && ordem=(agora antes)
    for qual in "${ordem[@]}"; do
        ms="$(correr "$qual" janela "$porta" "$tmp/ca.pem" "$caixa" "$ficheiros")"
        tempos[$qual]+="$ms "
        echo "round $volta, ${nome[$qual]}: $ms ms per file"
    done
    exec 3>&-
    wait "$servidor" || true
    servidor=""
done

/usr/bin/python3 - "${tempos[antes]}" "${tempos[agora]}" "$base" <<'EOF'
import statistics, sys
antes = [float(x) for x in sys.argv[1].split()]
agora = [float(x) for x in sys.argv[2].split()]
ma, mg = statistics.median(antes), statistics.median(agora)
print(f"{len(antes)} rounds, median per file: {sys.argv[3]} {ma:.2f} ms, this checkout {mg:.2f} ms,"
      f" ratio {mg / ma:.3f}")
EOF

for qual in antes agora; do
    echo "${nome[$qual]}: $(correr "$qual" pausas)"
done
