"""Card bytes as terminal text and as JSON, exactly as ``ekestrel-read`` writes them, so that no
byte on a card can break the output or send a terminal escape sequence."""

from __future__ import annotations

from typing import Iterable

from ._records import Card


def _is_control(character: str) -> bool:
    point = ord(character)
    return point < 0x20 or 0x7F <= point <= 0x9F


def _escaped(text: str, escape_quote: bool) -> str:
    parts = []
    for character in text:
        if _is_control(character):
            parts.append(f"\\u{ord(character):04X}")
        elif character == "\\" or (escape_quote and character == '"'):
            parts.append("\\" + character)
        else:
            parts.append(character)
    return "".join(parts)


def display_text(raw: bytes) -> str:
    """UTF-8 with control characters as ``\\u00XX`` and the backslash doubled; any other
    bytes as ``[hex C3FF]``."""
    try:
        return _escaped(raw.decode("utf-8"), False)
    except UnicodeDecodeError:
        return f"[hex {raw.hex().upper()}]"


def json_string(text: str) -> str:
    """A JSON string literal; control characters (C0, DEL, C1) as ``\\u00XX``."""
    return '"' + _escaped(text, True) + '"'


def json_value(raw: bytes) -> str:
    """A quoted string when the bytes are UTF-8, otherwise ``{"hex": "C3FF"}``."""
    try:
        return json_string(raw.decode("utf-8"))
    except UnicodeDecodeError:
        return '{"hex": "' + raw.hex().upper() + '"}'


def card_text(card: Card) -> str:
    """The card as ``ekestrel-read`` prints it: each element with its harmonised code."""
    lines = ["Reader: " + display_text(card.reader.encode("utf-8"))]
    for _, title, record in card.sections():
        fields = list(record.present())
        if not fields:
            continue
        lines += ["", title]
        lines += [f"  {info.code:<7}{info.label}: {display_text(raw)}" for info, raw in fields]
    return "\n".join(lines) + "\n"


def card_json(card: Card, one_line: bool = False) -> str:
    """The card as ``ekestrel-read --json`` writes it; ``one_line`` gives the form of
    ``--watch --json``, one object per line. Absent fields are left out."""
    newline, outer, inner = ("", "", "") if one_line else ("\n", "  ", "    ")
    separator = "," + (" " if one_line else "\n")
    text = "{" + newline + outer + '"reader": ' + json_value(card.reader.encode("utf-8"))
    text += separator
    sections = card.sections()
    for position, (key, _, record) in enumerate(sections):
        members = [inner + json_string(info.key) + ": " + json_value(raw)
                   for info, raw in record.present()]
        text += outer + json_string(key) + ": {"
        text += (newline + separator.join(members) + newline + outer) if members else ""
        text += "}" + (newline if position + 1 == len(sections) else separator)
    return text + "}\n"


def readers_text(names: Iterable[str]) -> str:
    """The reader list as ``ekestrel-read --list`` prints it, numbered from 1."""
    lines = [f"  {index + 1:<4}{display_text(name.encode('utf-8'))}"
             for index, name in enumerate(names)]
    return "\n".join(lines) + "\n" if lines else "No readers.\n"


def readers_json(names: Iterable[str]) -> str:
    """The reader list as ``ekestrel-read --list --json`` writes it."""
    return '{"readers": [' + ", ".join(json_value(n.encode("utf-8")) for n in names) + "]}\n"
