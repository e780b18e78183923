# SPDX-License-Identifier: Apache-2.0
"""The card's data as Python values: texts, dates and the three frozen records, built from the
card's JSON that eKestrelCore reads.

Each record class names its Python attributes and the field each one holds (the field's name in
``eKestrelAPI.h``, the JSON key); the codes, labels, sizes and the order in which the fields are
shown come from eKestrelCore's field tables.
"""

from __future__ import annotations

import dataclasses
import datetime
import enum
import re
from dataclasses import dataclass, field
from types import MappingProxyType
from typing import Any, ClassVar, Dict, Iterator, Mapping, Optional, Tuple, Type, TypeVar

from . import _core


class CardText(bytes):
    """The bytes of one text field, exactly as the card holds them (no character set is declared).

    ``.text`` and ``str()`` decode them as UTF-8; bytes that are not UTF-8 show as
    ``[hex C3FF]`` instead of being guessed at. An absent field is empty.
    """

    @property
    def is_utf8(self) -> bool:
        """True when the bytes are well-formed UTF-8."""
        try:
            self.decode("utf-8")
        except UnicodeDecodeError:
            return False
        return True

    @property
    def text(self) -> str:
        """The bytes decoded as UTF-8, or ``[hex ...]`` when they are not UTF-8."""
        try:
            return self.decode("utf-8")
        except UnicodeDecodeError:
            return f"[hex {self.hex().upper()}]"

    def __str__(self) -> str:
        return self.text


@dataclass(frozen=True)
class FieldInfo:
    """What the package knows of one field of a record."""

    attribute: str  #: the Python attribute, e.g. ``registration_number``
    key: str  #: the name in eKestrelAPI.h and the JSON key, e.g. ``registrationNumber``
    code: str  #: the harmonised code, e.g. ``A``; empty for the elements without one
    label: str  #: a readable name, e.g. ``Registration number``
    size: int  #: bytes of the field's area in the C structure
    is_date: bool  #: a date, handed out by the library as a day-first text


_FOUR_DIGIT_DATE = re.compile(rb"(\d\d)\.(\d\d)\.(\d{4})")
_TWO_DIGIT_DATE = re.compile(rb"(\d\d)-(\d\d)-(\d\d)")


def date_of(text: bytes) -> Optional[datetime.date]:
    """The date of a day-first text as the library hands it out; None when absent.

    ``31.01.2009`` is 31 January 2009. ``31-01-09`` comes from a date the card stores with a
    two-digit year (ASN.1 UTCTime); its century follows UTCTime's rule: 50 to 99 are 19xx, 00 to
    49 are 20xx. A text that names no calendar date (the library checks each part only, so
    ``31.02.2012`` can occur) is also None; the record's ``raw`` mapping keeps the text.
    """
    four = _FOUR_DIGIT_DATE.fullmatch(text)
    two = _TWO_DIGIT_DATE.fullmatch(text)
    if four:
        day, month, year = (int(part) for part in four.groups())
    elif two:
        day, month, short_year = (int(part) for part in two.groups())
        year = short_year + (1900 if short_year >= 50 else 2000)
    else:
        return None
    try:
        return datetime.date(year, month, day)
    except ValueError:
        return None


def _field(key: str) -> Any:
    return field(metadata={"key": key})


RecordType = TypeVar("RecordType", bound="Record")


def _texts(values: Mapping[str, Any]) -> Dict[str, CardText]:
    """The bytes of each JSON text value: a string is UTF-8, ``{"hex": ...}`` the bytes."""
    texts = {}
    for key, value in values.items():
        raw = bytes.fromhex(value["hex"]) if isinstance(value, dict) else value.encode("utf-8")
        texts[key] = CardText(raw)
    return texts


class Record:
    """What the three records share: their field table and the raw bytes of every field."""

    #: The record's member of the card's JSON.
    SECTION: ClassVar[str] = ""

    raw: Mapping[str, CardText]

    @classmethod
    def fields(cls) -> Tuple[FieldInfo, ...]:
        """Every field of the record, in print order."""
        attributes = {f.metadata["key"]: f.name
                      for f in dataclasses.fields(cls)  # type: ignore[arg-type]
                      if "key" in f.metadata}
        table = _core.field_tables()[cls.SECTION]["fields"]
        return tuple(FieldInfo(attributes[row["key"]], row["key"], row["code"], row["label"],
                               int(row["size"]), bool(row["date"])) for row in table)

    @classmethod
    def title(cls) -> str:
        """The heading the record is shown under."""
        return str(_core.field_tables()[cls.SECTION]["title"])

    @classmethod
    def field_info(cls, attribute_or_key: str) -> FieldInfo:
        """The field by its Python attribute or by its name in eKestrelAPI.h."""
        for info in cls.fields():
            if attribute_or_key in (info.attribute, info.key):
                return info
        raise KeyError(attribute_or_key)

    @classmethod
    def from_json(cls: Type[RecordType], values: Mapping[str, Any]) -> RecordType:
        """The record from its section of the card's JSON (the fields the card holds)."""
        texts = _texts(values)
        fields = {}
        for info in cls.fields():
            text = texts.setdefault(info.key, CardText(b""))
            fields[info.attribute] = date_of(text) if info.is_date else text
        return cls(raw=MappingProxyType(texts), **fields)  # type: ignore[call-arg]

    def present(self) -> Iterator[Tuple[FieldInfo, CardText]]:
        """The fields the card holds, in print order, each with its bytes as handed out."""
        for info in self.fields():
            raw = self.raw[info.key]
            if raw:
                yield info, raw


@dataclass(frozen=True)
class DocumentData(Record):
    """Data about the certificate itself (``DocumentData``, 268 bytes)."""

    SECTION: ClassVar[str] = "document"

    registration_date: Optional[datetime.date] = _field("registrationDate")
    valid_until_date: Optional[datetime.date] = _field("validUntilDate")
    element_9f33: CardText = _field("element9F33")
    element_9f35: CardText = _field("element9F35")
    element_9f36: CardText = _field("element9F36")
    element_9f38: CardText = _field("element9F38")
    element_c9: CardText = _field("elementC9")
    raw: Mapping[str, CardText] = field(default_factory=dict, repr=False, hash=False)


@dataclass(frozen=True)
class VehicleData(Record):
    """Data about the vehicle (``VehicleData``, 1268 bytes)."""

    SECTION: ClassVar[str] = "vehicle"

    registration_number: CardText = _field("registrationNumber")
    first_registration_date: Optional[datetime.date] = _field("firstRegistrationDate")
    make: CardText = _field("make")
    vehicle_type: CardText = _field("vehicleType")
    commercial_description: CardText = _field("commercialDescription")
    vehicle_identification_number: CardText = _field("vehicleIdentificationNumber")
    maximum_laden_mass: CardText = _field("maximumLadenMass")
    mass_in_service: CardText = _field("massInService")
    vehicle_category: CardText = _field("vehicleCategory")
    type_approval_number: CardText = _field("typeApprovalNumber")
    number_of_axles: CardText = _field("numberOfAxles")
    engine_capacity: CardText = _field("engineCapacity")
    maximum_net_power: CardText = _field("maximumNetPower")
    fuel_type: CardText = _field("fuelType")
    engine_id_number: CardText = _field("engineIdNumber")
    power_weight_ratio: CardText = _field("powerWeightRatio")
    colour: CardText = _field("colour")
    number_of_seats: CardText = _field("numberOfSeats")
    number_of_standing_places: CardText = _field("numberOfStandingPlaces")
    element_c1: CardText = _field("elementC1")
    element_c4: CardText = _field("elementC4")
    element_c5: CardText = _field("elementC5")
    raw: Mapping[str, CardText] = field(default_factory=dict, repr=False, hash=False)


@dataclass(frozen=True)
class PersonalData(Record):
    """The two persons the card names, the holder first (``PersonalData``, 872 bytes)."""

    SECTION: ClassVar[str] = "personal"

    holder_surname: CardText = _field("holderSurname")
    holder_other_names: CardText = _field("holderOtherNames")
    holder_address: CardText = _field("holderAddress")
    element_c2: CardText = _field("elementC2")
    person_a9_surname: CardText = _field("personA9Surname")
    person_a9_other_names: CardText = _field("personA9OtherNames")
    person_a9_address: CardText = _field("personA9Address")
    element_c3: CardText = _field("elementC3")
    raw: Mapping[str, CardText] = field(default_factory=dict, repr=False, hash=False)


@dataclass(frozen=True)
class Card:
    """One card as read: the reader it was in and its three records."""

    reader: str
    document: DocumentData
    vehicle: VehicleData
    personal: PersonalData

    #: The card's JSON object as eKestrelCore read it, which every rendering starts from.
    as_json: Mapping[str, Any] = field(default_factory=dict, repr=False, compare=False,
                                       hash=False)

    @classmethod
    def from_json(cls, card: Mapping[str, Any]) -> "Card":
        """The card of eKestrelCore's JSON of a read."""
        reader = card["reader"]
        name = bytes.fromhex(reader["hex"]).decode("utf-8", "replace") \
            if isinstance(reader, dict) else reader
        return cls(name, DocumentData.from_json(card["document"]),
                   VehicleData.from_json(card["vehicle"]),
                   PersonalData.from_json(card["personal"]), MappingProxyType(dict(card)))

    def sections(self) -> Tuple[Tuple[str, str, Record], ...]:
        """(JSON key, heading, record) of the three records, in print order."""
        records: Tuple[Record, ...] = (self.document, self.vehicle, self.personal)
        return tuple((record.SECTION, record.title(), record) for record in records)


class RegistrationType(enum.IntEnum):
    """The ``type`` argument of :func:`ekestrel.read_registration`."""

    D001 = 1  #: D001, E001, C001
    D011 = 2  #: D011, E011, C011
    D021 = 3  #: D021, E021, C021


@dataclass(frozen=True)
class Registration:
    """One triple of card files straight from the card (``sdReadRegistration``)."""

    reader: str
    type: int
    d_file: bytes  #: the registration file's first two data objects, re-encoded
    e_file: bytes  #: the E-file as stored
    c_file: bytes  #: the value of the C-file's first data object (tag 30)

    @property
    def file_names(self) -> Tuple[str, str, str]:
        """The three files' names, e.g. ``("D001", "E001", "C001")``."""
        number = {1: "01", 2: "11", 3: "21"}.get(self.type, "??")
        return (f"D0{number}", f"E0{number}", f"C0{number}")

