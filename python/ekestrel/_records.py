"""The card's data as Python values: texts, dates and the three frozen records.

Each record class is also the table of its fields: the field's name in ``eKestrelAPI.h``, its
harmonised code, a readable label and the size of its area in the C structure. The order of the
dataclass fields is the order ``ekestrel-read`` prints them in (by harmonised code, the fields
without a code last); the C layout order is kept separately in ``LAYOUT``.
"""

from __future__ import annotations

import dataclasses
import datetime
import enum
import re
from dataclasses import dataclass, field
from types import MappingProxyType
from typing import Any, ClassVar, Iterator, Mapping, Optional, Tuple, Type, TypeVar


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


ABSENT_DATE_TEXT = b"00.00.0000"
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


def is_present(info: FieldInfo, raw: bytes) -> bool:
    """Absent is length 0, or for a date the text of a date the card did not hold."""
    return bool(raw) and not (info.is_date and raw == ABSENT_DATE_TEXT)


def _text(key: str, code: str, label: str, size: int) -> Any:
    return field(metadata={"key": key, "code": code, "label": label, "size": size, "date": False})


def _date(key: str, code: str, label: str) -> Any:
    return field(metadata={"key": key, "code": code, "label": label, "size": 16, "date": True})


RecordType = TypeVar("RecordType", bound="Record")


class Record:
    """What the three records share: their field table and the raw bytes of every field."""

    #: The field names in the order of the C structure (eKestrelAPI.h).
    LAYOUT: ClassVar[Tuple[str, ...]] = ()
    #: The name of the C structure and its size in bytes.
    STRUCTURE: ClassVar[str] = ""
    STRUCTURE_SIZE: ClassVar[int] = 0

    raw: Mapping[str, CardText]

    @classmethod
    def fields(cls) -> Tuple[FieldInfo, ...]:
        """Every field of the record, in print order."""
        return tuple(
            FieldInfo(f.name, f.metadata["key"], f.metadata["code"], f.metadata["label"],
                      f.metadata["size"], f.metadata["date"])
            for f in dataclasses.fields(cls)  # type: ignore[arg-type]
            if "key" in f.metadata
        )

    @classmethod
    def field_info(cls, attribute_or_key: str) -> FieldInfo:
        """The field by its Python attribute or by its name in eKestrelAPI.h."""
        for info in cls.fields():
            if attribute_or_key in (info.attribute, info.key):
                return info
        raise KeyError(attribute_or_key)

    @classmethod
    def from_raw(cls: Type[RecordType], raw: Mapping[str, bytes]) -> RecordType:
        """The record from the bytes of each field by its name in eKestrelAPI.h."""
        texts = {key: CardText(value) for key, value in raw.items()}
        values = {}
        for info in cls.fields():
            text = texts[info.key]
            values[info.attribute] = date_of(text) if info.is_date else text
        return cls(raw=MappingProxyType(texts), **values)  # type: ignore[call-arg]

    def present(self) -> Iterator[Tuple[FieldInfo, CardText]]:
        """The fields the card holds, in print order, each with its bytes as handed out."""
        for info in self.fields():
            raw = self.raw[info.key]
            if is_present(info, raw):
                yield info, raw


@dataclass(frozen=True)
class DocumentData(Record):
    """Data about the certificate itself (``DocumentData``, 268 bytes)."""

    LAYOUT: ClassVar[Tuple[str, ...]] = (
        "element9F33", "element9F35", "element9F36", "element9F38", "registrationDate",
        "validUntilDate", "elementC9")
    STRUCTURE: ClassVar[str] = "DocumentData"
    STRUCTURE_SIZE: ClassVar[int] = 268

    registration_date: Optional[datetime.date] = _date(
        "registrationDate", "I", "Date of this registration")
    valid_until_date: Optional[datetime.date] = _date(
        "validUntilDate", "H", "Period of validity")
    element_9f33: CardText = _text("element9F33", "", "Element 9F33", 52)
    element_9f35: CardText = _text("element9F35", "", "Element 9F35", 52)
    element_9f36: CardText = _text("element9F36", "", "Element 9F36", 52)
    element_9f38: CardText = _text("element9F38", "", "Element 9F38", 32)
    element_c9: CardText = _text("elementC9", "", "Element C9", 20)
    raw: Mapping[str, CardText] = field(default_factory=dict, repr=False, hash=False)


@dataclass(frozen=True)
class VehicleData(Record):
    """Data about the vehicle (``VehicleData``, 1268 bytes)."""

    LAYOUT: ClassVar[Tuple[str, ...]] = (
        "firstRegistrationDate", "elementC5", "make", "vehicleType", "commercialDescription",
        "vehicleIdentificationNumber", "registrationNumber", "maximumNetPower", "engineCapacity",
        "fuelType", "powerWeightRatio", "massInService", "maximumLadenMass",
        "typeApprovalNumber", "numberOfSeats", "numberOfStandingPlaces", "engineIdNumber",
        "numberOfAxles", "vehicleCategory", "colour", "elementC1", "elementC4")
    STRUCTURE: ClassVar[str] = "VehicleData"
    STRUCTURE_SIZE: ClassVar[int] = 1268

    registration_number: CardText = _text("registrationNumber", "A", "Registration number", 20)
    first_registration_date: Optional[datetime.date] = _date(
        "firstRegistrationDate", "B", "Date of first registration")
    make: CardText = _text("make", "D.1", "Make", 100)
    vehicle_type: CardText = _text("vehicleType", "D.2", "Type", 100)
    commercial_description: CardText = _text(
        "commercialDescription", "D.3", "Commercial description", 100)
    vehicle_identification_number: CardText = _text(
        "vehicleIdentificationNumber", "E", "Vehicle identification number", 100)
    maximum_laden_mass: CardText = _text(
        "maximumLadenMass", "F.1", "Maximum permissible laden mass", 20)
    mass_in_service: CardText = _text("massInService", "G", "Mass in service", 20)
    vehicle_category: CardText = _text("vehicleCategory", "J", "Vehicle category", 52)
    type_approval_number: CardText = _text("typeApprovalNumber", "K", "Type-approval number", 52)
    number_of_axles: CardText = _text("numberOfAxles", "L", "Number of axles", 20)
    engine_capacity: CardText = _text("engineCapacity", "P.1", "Engine capacity", 20)
    maximum_net_power: CardText = _text("maximumNetPower", "P.2", "Maximum net power", 20)
    fuel_type: CardText = _text("fuelType", "P.3", "Type of fuel or power source", 100)
    engine_id_number: CardText = _text(
        "engineIdNumber", "P.5", "Engine identification number", 100)
    power_weight_ratio: CardText = _text("powerWeightRatio", "Q", "Power/weight ratio", 20)
    colour: CardText = _text("colour", "R", "Colour", 52)
    number_of_seats: CardText = _text(
        "numberOfSeats", "S.1", "Number of seats, including the driver's", 20)
    number_of_standing_places: CardText = _text(
        "numberOfStandingPlaces", "S.2", "Number of standing places", 20)
    element_c1: CardText = _text("elementC1", "", "Element C1", 200)
    element_c4: CardText = _text("elementC4", "", "Element C4", 20)
    element_c5: CardText = _text("elementC5", "", "Element C5", 8)
    raw: Mapping[str, CardText] = field(default_factory=dict, repr=False, hash=False)


@dataclass(frozen=True)
class PersonalData(Record):
    """The two persons the card names, the holder first (``PersonalData``, 872 bytes)."""

    LAYOUT: ClassVar[Tuple[str, ...]] = (
        "elementC2", "holderSurname", "holderOtherNames", "holderAddress", "elementC3",
        "personA9Surname", "personA9OtherNames", "personA9Address")
    STRUCTURE: ClassVar[str] = "PersonalData"
    STRUCTURE_SIZE: ClassVar[int] = 872

    holder_surname: CardText = _text(
        "holderSurname", "C.1.1", "Holder: surname or business name", 100)
    holder_other_names: CardText = _text(
        "holderOtherNames", "C.1.2", "Holder: other names or initials", 100)
    holder_address: CardText = _text("holderAddress", "C.1.3", "Holder: address", 200)
    element_c2: CardText = _text("elementC2", "", "Holder: element C2", 20)
    person_a9_surname: CardText = _text(
        "personA9Surname", "", "Person A9: surname or business name", 100)
    person_a9_other_names: CardText = _text(
        "personA9OtherNames", "", "Person A9: other names or initials", 100)
    person_a9_address: CardText = _text("personA9Address", "", "Person A9: address", 200)
    element_c3: CardText = _text("elementC3", "", "Person A9: element C3", 20)
    raw: Mapping[str, CardText] = field(default_factory=dict, repr=False, hash=False)


@dataclass(frozen=True)
class Card:
    """One card as read: the reader it was in and its three records."""

    reader: str
    document: DocumentData
    vehicle: VehicleData
    personal: PersonalData

    def sections(self) -> Tuple[Tuple[str, str, Record], ...]:
        """(JSON key, heading, record) of the three records, in print order."""
        return (("document", "Document", self.document), ("vehicle", "Vehicle", self.vehicle),
                ("personal", "Persons", self.personal))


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

