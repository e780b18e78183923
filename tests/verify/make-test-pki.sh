#!/usr/bin/env bash
# Builds a fictional test PKI with the openssl command line, and signatures of every supported
# form over one piece of registration data, for the tests of eKestrelVerify. Nothing here is
# real: every name says it is fictional and for testing only, and the keys exist only in OUTDIR.
#
#   make-test-pki.sh OUTDIR
#
# OUTDIR/root.pem           the fictional root (the trust anchor of the tests)
# OUTDIR/other-root.pem     a second, unrelated fictional root
# OUTDIR/<key>.der          the issuing authority's certificates (DER), issued by the root, as a
#                           card's C-file holds them: rsa2048, another (a second RSA key), rsa1024,
#                           rsapss (a PSS-marked key), ec256, ec384, ec521, ec256-sha384 (its
#                           certificate signed with SHA-384), expired (valid 2020 to 2021), and
#                           other (issued by other-root), deep (issued by an intermediate
#                           authority, OUTDIR/intermediate.pem); <key>.key their keys
# OUTDIR/anchors/           root.pem and intermediate.pem, a folder of trust anchors
# OUTDIR/data.bin           the signed registration data
# OUTDIR/sig-<name>.bin     the E-files, see the list below
set -euo pipefail

out=${1:?usage: make-test-pki.sh OUTDIR}
mkdir -p "$out"
cd "$out"
rm -rf ca && mkdir -p ca/issued
touch ca/index.txt
echo 1000 > ca/serial

subject() { echo "/C=EK/O=Fictional Registration Authority (TEST ONLY)/CN=$1"; }

cat > ca.cnf <<'EOF'
[ca]
default_ca = test
[test]
dir = ca
database = ca/index.txt
new_certs_dir = ca/issued
serial = ca/serial
policy = anything
unique_subject = no
copy_extensions = none
[anything]
C = optional
O = optional
CN = supplied
[authority]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[signer]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature, nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EOF

quiet() { "$@" > /dev/null 2>&1 || { echo "make-test-pki: failed: $*" >&2; "$@"; exit 1; }; }

root_ca() {  # NAME CN
  quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 7300 \
    -sha256 -subj "$(subject "$2")" -addext "basicConstraints=critical,CA:true" \
    -addext "keyUsage=critical,keyCertSign,cRLSign"
}

# issue NAME ISSUER EXTENSIONS START END [MD]: a certificate for NAME.key, DER in NAME.der
issue() {
  quiet openssl req -new -key "$1.key" -out "$1.csr" \
    -subj "$(subject "Fictional Issuing Authority $1 (TEST ONLY)")"
  quiet openssl ca -batch -config ca.cnf -cert "$2.pem" -keyfile "$2.key" -in "$1.csr" \
    -out "$1.pem" -extensions "$3" -startdate "$4" -enddate "$5" -md "${6:-sha256}" -notext
  openssl x509 -in "$1.pem" -outform DER -out "$1.der"
}

readonly start=20250101000000Z end=20450101000000Z

root_ca root "Fictional Test Root CA (TEST ONLY)"
root_ca other-root "Other Fictional Test Root CA (TEST ONLY)"
quiet openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out intermediate.key
quiet openssl req -new -key intermediate.key -out intermediate.csr \
  -subj "$(subject "Fictional Intermediate Authority (TEST ONLY)")"
quiet openssl ca -batch -config ca.cnf -cert root.pem -keyfile root.key -in intermediate.csr \
  -out intermediate.pem -extensions authority -startdate "$start" -enddate "$end" -md sha256 -notext
mkdir -p anchors
cp root.pem intermediate.pem anchors/

quiet openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa2048.key
quiet openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out rsa1024.key
quiet openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out another.key
quiet openssl genpkey -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:2048 -out rsapss.key
quiet openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec256.key
quiet openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out ec384.key
quiet openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-521 -out ec521.key
quiet openssl genpkey -algorithm ED25519 -out ed25519.key
cp ec256.key ec256-sha384.key
cp rsa2048.key expired.key
cp rsa2048.key other.key

for key in rsa2048 another rsa1024 rsapss ec256 ec384 ec521 ed25519; do
  issue "$key" root signer "$start" "$end"
done
issue ec256-sha384 root signer "$start" "$end" sha384
issue expired root signer 20200101000000Z 20210101000000Z
cp rsa2048.key deep.key
issue deep intermediate signer "$start" "$end"
issue other other-root signer "$start" "$end"
# The public key of rsa2048 alone, so that a test can find it inside the certificate.
openssl pkey -in rsa2048.key -pubout -outform DER -out rsa2048-spki.der 2>/dev/null

# The registration data: a header object and a small data template, as sdReadRegistration
# delivers them.
printf '\x78\x12\x4f\x10\xa0\x00\x00\x00\x77\x01\x08\x00\x07\x00\x00\xfe\x00\x00\xad\xf2' > data.bin
printf '\x71\x0c\x81\x0aEK-TE 4711' >> data.bin

sign() {  # NAME KEY DIGEST [SIGOPT...]
  local name=$1 key=$2 digest=$3
  shift 3
  local options=()
  for option in "$@"; do options+=(-sigopt "$option"); done
  quiet openssl dgst "-$digest" "${options[@]}" -sign "$key.key" -out "sig-$name.bin" data.bin
}

# ECDSA's DER signature as r || s, each as long as the curve's order.
raw_ecdsa() {  # DERFILE BYTES OUT
  local numbers
  numbers=$(openssl asn1parse -inform DER -in "$1" | sed -n 's/.*INTEGER *://p')
  : > "$3"
  for number in $numbers; do
    printf '%0*s' $(($2 * 2)) "$number" | tr ' ' 0 | xxd -r -p >> "$3"
  done
}

# One data object around a signature: TAG and a length in the shortest form.
wrap() {  # TAGHEX IN OUT
  local length
  length=$(stat -c %s "$2")
  {
    printf '%s' "$1" | xxd -r -p
    if [ "$length" -lt 128 ]; then printf '%02x' "$length" | xxd -r -p
    elif [ "$length" -lt 256 ]; then printf '81%02x' "$length" | xxd -r -p
    else printf '82%04x' "$length" | xxd -r -p; fi
    cat "$2"
  } > "$3"
}

for digest in sha1 sha224 sha256 sha384 sha512; do sign "pkcs1-$digest" rsa2048 "$digest"; done
sign pss-sha256 rsa2048 sha256 rsa_padding_mode:pss rsa_pss_saltlen:32
sign pss-sha512-salt0 rsa2048 sha512 rsa_padding_mode:pss rsa_pss_saltlen:0
sign pss-sha384-saltmax rsa2048 sha384 rsa_padding_mode:pss rsa_pss_saltlen:max
sign pss-key rsapss sha256 rsa_padding_mode:pss rsa_pss_saltlen:32
sign rsa1024 rsa1024 sha256
sign ecdsa256-der ec256 sha256
sign ecdsa384-der ec384 sha384
sign ecdsa521-der ec521 sha512
sign ecdsa256-sha384-der ec256-sha384 sha384
raw_ecdsa sig-ecdsa256-der.bin 32 sig-ecdsa256-raw.bin
raw_ecdsa sig-ecdsa521-der.bin 66 sig-ecdsa521-raw.bin
wrap 5F37 sig-pkcs1-sha256.bin sig-tlv-pkcs1.bin
wrap 04 sig-ecdsa384-der.bin sig-tlv-ecdsa.bin
quiet openssl cms -sign -binary -in data.bin -signer rsa2048.pem -inkey rsa2048.key -md sha256 \
  -outform DER -out sig-cms-rsa.bin
quiet openssl cms -sign -binary -in data.bin -signer ec384.pem -inkey ec384.key -md sha384 \
  -noattr -nocerts -outform DER -out sig-cms-ecdsa.bin
quiet openssl cms -sign -binary -nodetach -in data.bin -signer rsa2048.pem -inkey rsa2048.key \
  -md sha256 -outform DER -out sig-cms-attached.bin
quiet openssl pkeyutl -sign -inkey ed25519.key -rawin -in data.bin -out sig-ed25519.bin
rm -f ./*.csr
echo "make-test-pki: test PKI in $out"
