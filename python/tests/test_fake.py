# SPDX-License-Identifier: Apache-2.0
"""The package over the shipped library and the fake PC/SC: read-outs, statuses, the lock and
the watch. One process, one loading of the library: the readers are set up once."""

from __future__ import annotations

import copy
import datetime
import signal
import tempfile
import threading
from pathlib import Path
from typing import Any, Dict, Iterator, List

import pytest

import ekestrel
import ekestrel._watch
from conftest import SAMPLES, hex_bytes, image_fields, load_image, needed, validate_card_json
from fakepcsc import TRANSMIT, FakePcsc

pytestmark = pytest.mark.fake

EMPTY_READER = "Kestrel Empty 00 00"
CARD_READER = "Kestrel Card 00 00"
WATCH_A = "Kestrel Watch A 00 00"
WATCH_B = "Kestrel Watch B 00 00"
READERS = [EMPTY_READER, CARD_READER, WATCH_A, WATCH_B]
FULL = load_image(SAMPLES / "full.json")
MINIMAL = load_image(SAMPLES / "minimal.json")


@pytest.fixture(scope="session")
def fake() -> Iterator[FakePcsc]:
    needed("EKESTREL_LIBRARY")
    with tempfile.TemporaryDirectory(prefix="ekestrel-pytest-") as scratch:
        pcsc = FakePcsc(Path(needed("EKESTREL_TEST_FAKEPCSC")), Path(scratch))
        for name in READERS:
            pcsc.add_reader(name)
        pcsc.insert(CARD_READER, FULL)
        yield pcsc


@pytest.fixture
def card_reader(fake: FakePcsc) -> Iterator[FakePcsc]:
    """The card reader holds the full sample before and after the test."""
    yield fake
    problems = fake.finish()
    fake.remove(CARD_READER)
    fake.insert(CARD_READER, FULL)
    assert problems == []


def with_fields(image: Dict[str, Any], file_id: str, **fields: Any) -> Dict[str, Any]:
    changed = copy.deepcopy(image)
    changed["files"][file_id]["fields"].update(fields)
    return changed


def day_first(yyyymmdd: str) -> datetime.date:
    return datetime.date(int(yyyymmdd[:4]), int(yyyymmdd[4:6]), int(yyyymmdd[6:]))


def expect_image(card: ekestrel.Card, image: Dict[str, Any]) -> int:
    """Every field the read-outs hand out holds the image's value; returns how many."""
    validate_card_json(dict(card.as_json))
    fields = image_fields(image)
    compared = 0
    for record in (card.document, card.vehicle, card.personal):
        for info in record.fields():
            value = getattr(record, info.attribute)
            if info.key not in fields:
                assert value in (None, b""), info.key
                continue
            if info.is_date:
                assert value == day_first(fields[info.key]), info.key
            else:
                assert value == fields[info.key].encode("utf-8"), info.key
                assert isinstance(value, ekestrel.CardText)
            compared += 1
    return compared


def test_readers_in_the_librarys_order(fake: FakePcsc) -> None:
    assert ekestrel.readers() == READERS


def test_full_read_gives_every_field_of_the_image(card_reader: FakePcsc) -> None:
    card = ekestrel.read()
    assert card.reader == CARD_READER
    assert expect_image(card, FULL) == 37
    assert card.vehicle.registration_number.text == "EK-KM 4711"
    assert str(card.personal.holder_address) == "Jägerstraße 12, 99999 Musterstadt"
    assert ekestrel.VehicleData.field_info("registration_number").code == "A"
    assert ekestrel.PersonalData.field_info("holderAddress").code == "C.1.3"


def test_texts_that_are_not_utf8_and_dates_of_every_form(card_reader: FakePcsc) -> None:
    image = with_fields(MINIMAL, "D001", registrationNumber="EK\n1", make={"hex": "C3FF"},
                        firstRegistrationDate="1201311020Z", registrationDate="20120231",
                        validUntilDate="9912310000Z")
    card_reader.remove(CARD_READER)
    card_reader.insert(CARD_READER, image)
    card = ekestrel.read(CARD_READER)
    assert card.vehicle.make == b"\xc3\xff"
    assert not card.vehicle.make.is_utf8 and card.vehicle.make.text == "[hex C3FF]"
    assert card.vehicle.registration_number.text == "EK\n1"
    assert card.vehicle.first_registration_date == datetime.date(2012, 1, 31)
    assert card.document.valid_until_date == datetime.date(1999, 12, 31)
    # No such day: no date, and the text as the library handed it out.
    assert card.document.registration_date is None
    assert card.document.raw["registrationDate"] == b"31.02.2012"
    # Absent: nothing at all.
    assert card.vehicle.colour == b"" and card.personal.holder_other_names == b""
    validate_card_json(dict(card.as_json))
    assert card.as_json["vehicle"]["make"] == {"hex": "C3FF"}
    assert card.as_json["vehicle"]["registrationNumber"] == "EK\n1"


def test_raw_triples_hold_the_images_files(card_reader: FakePcsc) -> None:
    for kind, number in ((ekestrel.RegistrationType.D001, "01"), (2, "11"), (3, "21")):
        triple = ekestrel.read_registration(kind)
        assert triple.reader == CARD_READER
        assert triple.file_names == (f"D0{number}", f"E0{number}", f"C0{number}")
        assert triple.e_file == hex_bytes(FULL["files"][f"E0{number}"])
        assert triple.c_file == hex_bytes(FULL["files"][f"C0{number}"])[4:]
        assert triple.d_file[:1] == b"\x78"  # the header template comes first


@pytest.mark.parametrize("call, code, action", [
    (lambda: ekestrel.read(EMPTY_READER), ekestrel.Status.SCARD_E_NO_SMARTCARD,
     f'reading the card in "{EMPTY_READER}"'),
    (lambda: ekestrel.read("Nobody"), ekestrel.Status.SCARD_E_UNKNOWN_READER,
     'selecting the reader "Nobody"'),
    (lambda: ekestrel.read_registration(4, CARD_READER), ekestrel.Status.ERROR_INVALID_PARAMETER,
     f'reading the files in "{CARD_READER}"'),
])
def test_failures_carry_code_name_and_explanation(card_reader: FakePcsc, call: Any,
                                                  code: ekestrel.Status, action: str) -> None:
    with pytest.raises(ekestrel.EkestrelError) as raised:
        call()
    error = raised.value
    assert (error.code, error.status, error.name) == (int(code), code, code.name)
    assert error.action == action
    assert str(error) == f"{action}: {ekestrel.describe(code)}"
    assert error.explanation in str(error)


# PC/SC results of an exchange that fails while a file is read reach the host unchanged, and
# the package names each one with the table's texts.
@pytest.mark.parametrize("status", [status for status in ekestrel.Status
                                    if status >= 0x80100001])
def test_pcsc_results_of_a_failed_exchange(card_reader: FakePcsc,
                                           status: ekestrel.Status) -> None:
    card_reader.fail_call(TRANSMIT, 2, status)  # after SELECT of the application
    with pytest.raises(ekestrel.EkestrelError) as raised:
        ekestrel.read(CARD_READER)
    assert (raised.value.status, raised.value.name) == (status, status.name)


def test_the_lock_serialises_threads(card_reader: FakePcsc) -> None:
    results: List[object] = []

    def reader(prefix: str) -> None:
        for _ in range(10):
            try:
                results.append(ekestrel.read(prefix).vehicle.registration_number)
            except ekestrel.EkestrelError as error:
                results.append(error.code)

    threads = [threading.Thread(target=reader, args=(prefix,))
               for prefix in (CARD_READER, EMPTY_READER) * 4]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert sorted(map(repr, results)) == sorted(
        [repr(b"EK-KM 4711")] * 40 + [repr(int(ekestrel.Status.SCARD_E_NO_SMARTCARD))] * 40)


@pytest.fixture
def alarm() -> Iterator[None]:
    """A watch that never yields would hang; this ends it."""
    def expired(*_: object) -> None:
        raise TimeoutError("the watch did not yield in time")

    previous = signal.signal(signal.SIGALRM, expired)
    signal.alarm(30)
    yield
    signal.alarm(0)
    signal.signal(signal.SIGALRM, previous)


def test_watch_yields_each_card_once_and_ends_when_a_reader_goes(fake: FakePcsc,
                                                                 alarm: None) -> None:
    fake.insert(WATCH_A, with_fields(MINIMAL, "D001", registrationNumber="EK-A 1"))
    errors: List[ekestrel.EkestrelError] = []
    cards = ekestrel.watch(on_error=errors.append)
    # Both cards in the readers when the watch starts come first, each once, in list order.
    assert next(cards).reader == CARD_READER
    first = next(cards)
    assert (first.reader, first.vehicle.registration_number) == (WATCH_A, b"EK-A 1")
    # Then a card that cannot be read, and a new card in the other reader.
    fake.remove(WATCH_A)
    unreadable = copy.deepcopy(MINIMAL)
    unreadable["aid"] = "A0 00 00 00 63 50 4B 43 53 2D 31 35"
    fake.insert(WATCH_A, unreadable)
    fake.insert(WATCH_B, with_fields(MINIMAL, "D001", registrationNumber="EK-B 2"))
    second = next(cards)
    assert (second.reader, second.vehicle.registration_number) == (WATCH_B, b"EK-B 2")
    assert [(error.status, error.action) for error in errors] == [
        (ekestrel.Status.SCARD_E_CARD_UNSUPPORTED, f'reading the card in "{WATCH_A}"')]
    fake.remove_reader(WATCH_B)
    with pytest.raises(ekestrel.EkestrelError) as raised:
        next(cards)
    assert raised.value.status == ekestrel.Status.SCARD_E_READER_UNAVAILABLE
    assert raised.value.action == f'watching "{WATCH_B}": the reader is no longer there'
    fake.remove(WATCH_A)
    assert fake.finish() == []


def test_watch_ends_when_the_reader_goes_during_a_read(fake: FakePcsc, alarm: None,
                                                       monkeypatch: pytest.MonkeyPatch) -> None:
    fake.insert(WATCH_A, with_fields(MINIMAL, "D001", registrationNumber="EK-A 3"))
    real_read = ekestrel._watch.read_reader

    def read_then_lose_the_reader(name: str) -> ekestrel.Card:
        card = real_read(name)
        fake.remove_reader(WATCH_A)
        return card

    monkeypatch.setattr(ekestrel._watch, "read_reader", read_then_lose_the_reader)
    try:
        cards = ekestrel.watch("Kestrel Watch A")
        assert next(cards).vehicle.registration_number == b"EK-A 3"
        with pytest.raises(ekestrel.EkestrelError) as raised:
            next(cards)
        assert raised.value.status == ekestrel.Status.SCARD_E_READER_UNAVAILABLE
        assert raised.value.action == f'watching "{WATCH_A}": the reader is no longer there'
    finally:
        fake.add_reader(WATCH_A)
    assert fake.finish() == []


def test_watch_goes_on_across_the_service_and_reads_the_card_there_on_its_return(
        fake: FakePcsc, alarm: None) -> None:
    fake.insert(WATCH_A, with_fields(MINIMAL, "D001", registrationNumber="EK-A 4"))
    said: List[str] = []
    with ekestrel.watch("Kestrel Watch A", on_service=said.append) as cards:
        assert next(cards).vehicle.registration_number == b"EK-A 4"
        fake.stop_service()
        # Back while the watch waits for it; the card was there all along and is read again.
        threading.Timer(1.5, fake.start_service).start()
        assert next(cards).vehicle.registration_number == b"EK-A 4"
    assert said == ["the smart card service stopped; waiting for it to come back",
                    "the smart card service is back; the watch goes on"]
    fake.remove(WATCH_A)
    assert fake.finish() == []


def test_cancelled_watch_ends_after_the_card_being_read(fake: FakePcsc, alarm: None,
                                                        monkeypatch: pytest.MonkeyPatch) -> None:
    fake.insert(WATCH_A, with_fields(MINIMAL, "D001", registrationNumber="EK-A 5"))
    real_read = ekestrel._watch.read_reader
    cards = ekestrel.watch("Kestrel Watch A")

    def read_and_cancel(name: str) -> ekestrel.Card:
        cards.cancel()  # as a signal handler would, in the middle of the read
        return real_read(name)

    monkeypatch.setattr(ekestrel._watch, "read_reader", read_and_cancel)
    assert [card.vehicle.registration_number for card in cards] == [b"EK-A 5"]
    cards.close()
    fake.remove(WATCH_A)
    assert fake.finish() == []


def test_watch_of_a_prefix_that_names_no_reader(fake: FakePcsc) -> None:
    with pytest.raises(ekestrel.EkestrelError) as raised:
        next(ekestrel.watch("Nobody"))
    assert raised.value.status == ekestrel.Status.SCARD_E_UNKNOWN_READER
