# SPDX-License-Identifier: Apache-2.0
"""ekestrel.verify over eKestrelVerify (EKESTREL_VERIFY_LIBRARY).

Without PC/SC: finding the library, the words of triples signed here with the openssl command
line, trust paths the library refuses and the command line's usage. On the real stack (marked
``stack``, under ekestrel-stackrun): the card EKESTREL_TEST_IMAGE serves, its three triples as
read, changed copies of them, and ``python -m ekestrel --verify`` against
``ekestrel-read --verify``.
"""

from __future__ import annotations

import dataclasses
import datetime
import io
import json
import shutil
import subprocess
import sys
from pathlib import Path
from typing import Callable, FrozenSet, List, Optional

import pytest

import ekestrel
import ekestrel._cli as cli_module
import ekestrel._library as library_module
import ekestrel._verify as verify_module
from conftest import SAMPLES, build_folder, load_image, needed, validate_card_json
from ekestrel import Registration

ROOT = SAMPLES / "TEST-ONLY-fictional-root.pem"
# How ekestrel-cardimage signed the sample card.
SAMPLE_FORM = ("RSA PKCS#1 v1.5", "SHA-256", "plain", "RSA")
# The order in which the weakness words are listed.
WEAKNESS_ORDER = ("SHA-1 signature", "RSA key below 2048 bits", "certificate signed with SHA-1")


def openssl(*arguments: str, given: bytes = b"") -> bytes:
    """The openssl command line (the build needs it too), with ``given`` on its input."""
    program = shutil.which("openssl")
    assert program is not None, "openssl is not on PATH"
    return subprocess.run([program, *arguments], input=given, check=True, capture_output=True,
                          timeout=120).stdout


def certificate_value(der: bytes) -> bytes:
    """The certificate without its tag 30 and length, as a card's C-file data object holds it."""
    assert der[0] == 0x30
    header = 2 if der[1] < 0x80 else 2 + (der[1] & 0x7F)
    return der[header:]


def certificate_der(value: bytes) -> bytes:
    """The certificate rebuilt from its value: tag 30 and the length in its shortest form."""
    length = len(value)
    if length < 0x80:
        return bytes([0x30, length]) + value
    size = (length.bit_length() + 7) // 8
    return bytes([0x30, 0x80 | size]) + length.to_bytes(size, "big") + value


def fictional_signer(folder: Path, key: List[str], certificate_hash: str) -> Path:
    """A fictional root and a signer certificate it issued (with the given key, signed with the
    given hash) in the folder, the signer's key beside them; returns the root's PEM."""
    folder.mkdir(parents=True, exist_ok=True)
    subject = "/C=EK/O=Fictional Test Signer (TEST ONLY)/CN="
    root, root_key = folder / "root.pem", folder / "root-key.pem"
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(root_key),
            "-out", str(root), "-sha256", "-days", "2", "-subj", subject + folder.name + " root",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    request, extensions = folder / "signer.csr", folder / "signer.ext"
    extensions.write_text("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n")
    openssl("req", "-new", "-newkey", *key, "-nodes", "-keyout", str(folder / "key.pem"),
            "-out", str(request), "-subj", subject + folder.name)
    openssl("x509", "-req", "-in", str(request), "-CA", str(root), "-CAkey", str(root_key),
            "-set_serial", "1", "-days", "2", f"-{certificate_hash}", "-extfile", str(extensions),
            "-out", str(folder / "certificate.pem"))
    return root


def signed_triple(folder: Path, signature_hash: str) -> Registration:
    """Registration data signed with the folder's key, plain PKCS#1 v1.5."""
    data = folder / "data.bin"
    data.write_bytes(b"fictional registration data of " + folder.name.encode())
    signature = openssl("dgst", f"-{signature_hash}", "-sign", str(folder / "key.pem"),
                        str(data))
    der = openssl("x509", "-in", str(folder / "certificate.pem"), "-outform", "DER")
    return Registration("", 1, data.read_bytes(), signature, certificate_value(der))


@pytest.fixture(scope="session")
def unrelated_root(tmp_path_factory: pytest.TempPathFactory) -> Path:
    """A fictional root that signed nothing on the card."""
    folder = tmp_path_factory.mktemp("roots") / "Unrelated fictional root (TEST ONLY)"
    return fictional_signer(folder, ["ec", "-pkeyopt", "ec_paramgen_curve:P-256"], "sha256")


# --- The library, the words and the trust paths, without PC/SC -------------------------------

@pytest.mark.parametrize("path, environment, expected", [
    ("/nowhere/libeKestrelVerify.so.1", "/also/unused.so",
     "the path given, '/nowhere/libeKestrelVerify.so.1'"),
    (None, "/nowhere/from-env.so", "EKESTREL_VERIFY_LIBRARY='/nowhere/from-env.so'"),
    (None, None, "the system's search for libeKestrelVerify-missing.so.1"),
])
def test_a_verify_library_that_cannot_be_found_names_what_was_tried(
        monkeypatch: pytest.MonkeyPatch, path: Optional[str], environment: Optional[str],
        expected: str) -> None:
    monkeypatch.setattr(verify_module, "VERIFY_USUAL_NAMES", ("libeKestrelVerify-missing.so.1",))
    monkeypatch.setattr(library_module, "loaded_from", lambda: None)
    if environment is None:
        monkeypatch.delenv("EKESTREL_VERIFY_LIBRARY", raising=False)
    else:
        monkeypatch.setenv("EKESTREL_VERIFY_LIBRARY", environment)
    with pytest.raises(ekestrel.LibraryNotFoundError) as raised:
        verify_module.find_verify_library(path)
    message = str(raised.value)
    assert message.startswith("cannot load the eKestrelVerify library; tried: " + expected)
    if environment is None:
        assert message.endswith("; beside the eKestrel library (not loaded yet); "
                                "EKESTREL_VERIFY_LIBRARY (not set)")
    else:
        assert message.count("tried:") == 1 and "unused" not in message
        assert "beside" not in message


def test_the_verify_library_is_found_beside_the_ekestrel_library(
        monkeypatch: pytest.MonkeyPatch, tmp_path: Path) -> None:
    # A name no system search knows, in a folder standing in for the eKestrel library's.
    name = "libeKestrelVerify-beside-test.so.1"
    shutil.copy(needed("EKESTREL_VERIFY_LIBRARY"), tmp_path / name)
    monkeypatch.setattr(verify_module, "VERIFY_USUAL_NAMES", (name,))
    monkeypatch.setattr(library_module, "loaded_from",
                        lambda: str(tmp_path / "libeKestrelAPI.so.1"))
    monkeypatch.delenv("EKESTREL_VERIFY_LIBRARY")
    loaded, source = verify_module.find_verify_library()
    assert source == str(tmp_path / name)
    assert loaded.ekvVerify.restype is not None  # declared: the library was taken


@pytest.mark.parametrize("key, certificate_hash, signature_hash, weak", [
    (["rsa:2048"], "sha256", "sha256", frozenset()),
    (["rsa:2048"], "sha256", "sha1", {"SHA-1 signature"}),
    (["rsa:1024"], "sha256", "sha256", {"RSA key below 2048 bits"}),
    (["rsa:2048"], "sha1", "sha512", {"certificate signed with SHA-1"}),
    (["rsa:1024"], "sha1", "sha1",
     {"SHA-1 signature", "RSA key below 2048 bits", "certificate signed with SHA-1"}),
])
def test_weak_algorithms_are_named_and_the_signature_stands(
        tmp_path: Path, key: List[str], certificate_hash: str, signature_hash: str,
        weak: FrozenSet[str]) -> None:
    pem = fictional_signer(tmp_path / "Weak test signer (TEST ONLY)", key, certificate_hash)
    result = ekestrel.verify(signed_triple(pem.parent, signature_hash), trust=pem)
    assert (result.signature, result.chain) == ("valid", "trusted")
    assert result.hash == "SHA-" + signature_hash[3:]
    assert result.key_bits == int(key[0].split(":")[1])
    assert result.weak == weak
    ordered = [word for word in WEAKNESS_ORDER if word in weak]
    listed = "; weak: " + ", ".join(ordered) if weak else ""
    assert result.summary().endswith(f" ({result.period}){listed}")


@pytest.mark.parametrize("trust, code, name, problem", [
    (["/nowhere/root.pem"], 2, "EKV_ERROR_FILE_NOT_FOUND", "no such file or folder"),
    ([str(SAMPLES / "full.json")], 11, "EKV_ERROR_BAD_FORMAT",
     "no certificate (DER or PEM) found"),
    ([str(ROOT), "FOLDER"], 11, "EKV_ERROR_BAD_FORMAT", "no certificate (DER or PEM) found"),
])
def test_a_trust_path_the_library_refuses_raises_with_its_code_and_path(
        tmp_path: Path, trust: List[str], code: int, name: str, problem: str) -> None:
    folder = tmp_path / "no certificates here"
    folder.mkdir()
    (folder / "notes.txt").write_text("not a certificate\n")
    paths = [str(folder) if path == "FOLDER" else path for path in trust]
    triple = Registration("", 1, b"data", b"signature", b"")
    with pytest.raises(ekestrel.VerifyError) as raised:
        ekestrel.verify(triple, trust=paths)
    error = raised.value
    assert (error.code, error.name, error.path) == (code, name, paths[-1])
    assert str(error) == f"trust anchors {paths[-1]}: {problem}"


@pytest.mark.parametrize("arguments, problem", [
    (["--trust", str(ROOT)], "--trust needs --verify"),
    (["--verify-library", "/x.so"], "--verify-library needs --verify"),
    (["--verify", "--list"], "--verify applies only to reading the card's data"),
    (["--verify", "--raw", "1", "--out", "/tmp/x"],
     "--verify applies only to reading the card's data"),
    (["--verify", "--watch"], "--verify applies only to reading the card's data"),
])
def test_verify_options_that_do_not_fit_are_usage_errors(arguments: List[str],
                                                         problem: str) -> None:
    out, err = io.StringIO(), io.StringIO()
    assert cli_module.run(arguments, out, err) == cli_module.EXIT_USAGE
    assert err.getvalue().endswith(f"ekestrel: {problem}\n")
    assert out.getvalue() == ""


# --- The card on the real stack ---------------------------------------------------------------

SIGNED, UNSIGNED, WITHOUT_TRIPLES = "signed", "unsigned", "without triples"


def card_kind() -> str:
    """The signed sample, the one with empty E-files, or the minimal one without triples."""
    files = load_image(Path(needed("EKESTREL_TEST_IMAGE")))["files"]
    if "E001" not in files:
        return WITHOUT_TRIPLES
    return SIGNED if files["E001"] else UNSIGNED


def card_with_triples() -> str:
    kind = card_kind()
    if kind == WITHOUT_TRIPLES:
        pytest.skip("the card of this run holds no triples")
    return kind


def flipped(data: bytes) -> bytes:
    """The bytes with one bit of the last byte changed."""
    return data[:-1] + bytes([data[-1] ^ 0x01])


@pytest.mark.stack
@pytest.mark.parametrize("trust, chain, signed_verdict, unsigned_verdict", [
    ([], "not checked", "unverified", "unverified"),
    ([str(ROOT)], "trusted", "genuine", "unverified"),
    (ROOT, "trusted", "genuine", "unverified"),  # one path on its own
    ([SAMPLES], "trusted", "genuine", "unverified"),  # a folder; its JSON files are skipped
    (["UNRELATED"], "untrusted", "not genuine", "not genuine"),
    (["UNRELATED", ROOT], "trusted", "genuine", "unverified"),  # any anchor ends the chain
])
def test_every_triple_of_the_card_is_checked(unrelated_root: Path, trust: object, chain: str,
                                             signed_verdict: str, unsigned_verdict: str) -> None:
    signed = card_with_triples() == SIGNED
    if isinstance(trust, list):
        trust = [unrelated_root if path == "UNRELATED" else path for path in trust]
    results = ekestrel.verify_card(needed("EKESTREL_TEST_READER"), trust=trust)  # type: ignore
    assert sorted(results) == [1, 2, 3]
    for type, result in results.items():
        triple = ekestrel.read_registration(type)
        assert (result.signature, result.chain) == ("valid" if signed else "absent", chain)
        form = (result.algorithm, result.hash, result.encoding)
        assert form == (SAMPLE_FORM[:3] if signed else ("", "", ""))
        assert result.key_type == SAMPLE_FORM[3] and result.weak == frozenset()
        if signed:  # a plain RSA signature is as long as the key
            assert result.key_bits == 8 * len(triple.e_file)
        assert bool(result.signature_detail) == (not signed), result.signature_detail
        assert bool(result.chain_detail) == (chain == "untrusted"), result.chain_detail
        assert ekestrel.verify(triple, trust) == result  # type: ignore[arg-type]
    assert results.verdict == (signed_verdict if signed else unsigned_verdict)
    assert ekestrel.verdict(results) == results.verdict
    assert results.exit_status == {"genuine": 0, "not genuine": 3, "unverified": 4}[results.verdict]


def openssl_time(line: str) -> str:
    """``notBefore=Dec 23 21:48:15 2026 GMT`` as the library writes it."""
    moment = datetime.datetime.strptime(line.split("=", 1)[1].strip(), "%b %d %H:%M:%S %Y GMT")
    return moment.strftime("%Y-%m-%dT%H:%M:%SZ")


@pytest.mark.stack
@pytest.mark.parametrize("type", [1, 3])
def test_the_certificate_fields_are_what_openssl_reads_from_the_card(type: int) -> None:
    signed = card_with_triples() == SIGNED
    triple = ekestrel.read_registration(type)
    result = ekestrel.verify(triple, [ROOT])
    der = certificate_der(triple.c_file)
    serial, start, end, subject, issuer = openssl(
        "x509", "-inform", "DER", "-noout", "-serial", "-startdate", "-enddate", "-subject",
        "-issuer", "-nameopt", "RFC2253", given=der).decode().splitlines()
    text = openssl("x509", "-inform", "DER", "-noout", "-text", given=der).decode()
    assert f"Public-Key: ({result.key_bits} bit)" in text
    assert result.serial == serial.split("=", 1)[1].lstrip("0")
    assert (result.not_before, result.not_after) == (openssl_time(start), openssl_time(end))
    # RFC 2253 order; the library puts ", " between the parts (the sample's names hold no comma).
    assert result.subject == subject.split("=", 1)[1].replace(",", ", ")
    assert result.issuer == issuer.split("=", 1)[1].replace(",", ", ")
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    expected_period = ("not yet valid" if now < result.not_before else
                       "expired" if now > result.not_after else "current")
    assert result.period == expected_period
    form = "; " + ", ".join(SAMPLE_FORM[:3]) if signed else ""
    assert result.summary() == (
        f"signature {result.signature}, chain trusted{form}; RSA {result.key_bits} bits; "
        f"signer {result.subject}; issuer {result.issuer}; serial {result.serial}; "
        f"valid {result.not_before} to {result.not_after} ({result.period})"
        + ("" if signed else "; the E-file is empty"))


Change = Callable[[Registration, Registration], Registration]


@pytest.mark.stack
@pytest.mark.parametrize("change, signature, chain", [
    (lambda t, other: dataclasses.replace(t, d_file=flipped(t.d_file)), "invalid", "trusted"),
    (lambda t, other: dataclasses.replace(t, e_file=flipped(t.e_file)), "invalid", "trusted"),
    (lambda t, other: dataclasses.replace(t, e_file=other.e_file), "invalid", "trusted"),
    (lambda t, other: dataclasses.replace(t, e_file=b""), "absent", "trusted"),
    (lambda t, other: dataclasses.replace(t, c_file=b""), "invalid", "untrusted"),
    (lambda t, other: dataclasses.replace(t, c_file=flipped(t.c_file)), "valid", "untrusted"),
], ids=["d_file changed", "e_file changed", "e_file of D011", "e_file empty", "c_file empty",
        "c_file's own signature changed"])
def test_a_changed_triple_is_found_out(change: Change, signature: str, chain: str) -> None:
    if card_with_triples() != SIGNED:
        pytest.skip("the card of this run is not signed")
    changed = change(ekestrel.read_registration(1), ekestrel.read_registration(2))
    result = ekestrel.verify(changed, [ROOT])
    assert (result.signature, result.chain) == (signature, chain)
    assert bool(result.signature_detail) == (signature != "valid"), result.signature_detail
    assert bool(result.chain_detail) == (chain != "trusted"), result.chain_detail
    assert (result.key_bits > 0, result.subject != "") == (bool(changed.c_file),) * 2
    with pytest.raises(TypeError):  # a verdict belongs to a whole card's verified read
        ekestrel.verdict([result])  # type: ignore[arg-type]


@pytest.mark.stack
def test_a_card_without_the_triples_cannot_be_verified() -> None:
    if card_kind() != WITHOUT_TRIPLES:
        pytest.skip("the card of this run holds the triples")
    with pytest.raises(ekestrel.EkestrelError) as raised:
        ekestrel.verify_card(trust=[ROOT])
    assert raised.value.status == ekestrel.Status.SCARD_E_CARD_UNSUPPORTED
    assert raised.value.action.startswith("verifying the files of triple 1 in ")


def run(command: List[str]) -> subprocess.CompletedProcess:
    return subprocess.run(command, capture_output=True, timeout=60)


@pytest.mark.stack
@pytest.mark.parametrize("arguments, signed_exit, unsigned_exit", [
    (["--verify"], 4, 4),
    (["--verify", "--json"], 4, 4),
    (["--verify", "--trust", str(ROOT)], 0, 4),
    (["--verify", "--trust", str(ROOT), "--json"], 0, 4),
    (["--verify", "--trust", str(SAMPLES), "--reader", "eKestrel"], 0, 4),
    (["--verify", "--trust", "UNRELATED"], 3, 3),
    (["--verify", "--trust", "UNRELATED", "--json"], 3, 3),
    (["--verify", "--trust", "/nowhere/root.pem", "--json"], 1, 1),
    (["--verify", "--trust", str(SAMPLES / "full.json")], 1, 1),
])
def test_python_program_verifies_as_ekestrel_read(unrelated_root: Path, arguments: List[str],
                                                  signed_exit: int, unsigned_exit: int) -> None:
    arguments = [str(unrelated_root) if part == "UNRELATED" else part for part in arguments]
    ours = run([sys.executable, "-m", "ekestrel", *arguments])
    theirs = run([str(build_folder() / "bin" / "ekestrel-read"), *arguments])
    assert ours.returncode == theirs.returncode, ours.stderr
    if "--json" in arguments and ours.returncode != 1:
        assert json.loads(ours.stdout) == json.loads(theirs.stdout)
        validate_card_json(json.loads(ours.stdout))
    else:
        assert ours.stdout == theirs.stdout
    assert ours.stderr.replace(b"ekestrel:", b"ekestrel-read:") == theirs.stderr
    # A card without triples fails to verify; an unsigned one is unverified, or not genuine
    # with an unrelated anchor, as the signed one is; only genuine leaves with 0.
    kind = card_kind()
    expected = 1 if kind == WITHOUT_TRIPLES else signed_exit if kind == SIGNED else unsigned_exit
    assert ours.returncode == expected
