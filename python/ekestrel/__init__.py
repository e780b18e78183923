# SPDX-License-Identifier: Apache-2.0
"""Reads the EU electronic vehicle registration certificate from a smart card, through the
eKestrel library (``libeKestrelAPI.so.1`` on Linux, ``eKestrelAPI.dll`` on Windows).

>>> import ekestrel
>>> card = ekestrel.read()                      # the first reader that holds a card
>>> print(card.vehicle.registration_number)     # the card's bytes, shown as UTF-8
>>> card.vehicle.first_registration_date        # datetime.date, or None when absent
>>> checks = ekestrel.verify_card(trust=["roots/"])   # the one verified read
>>> checks.verdict, checks[1].signature               # "genuine", "valid"

The library is found by :func:`load_library`'s path, else the environment variable
``EKESTREL_LIBRARY``, else the platform's usual search. It keeps global state and is used from
one thread at a time: every function here holds one lock (``ekestrel.LOCK``) while it calls
the library, so threads may share the package but their calls run one after the other.
Failures raise :class:`EkestrelError`, which carries the status code, its name and the plain
explanation ``ekestrel-read`` prints.

The package reads through the companion library eKestrelCore (``libeKestrelCore.so.1``,
``eKestrelCore.dll``), which every face of eKestrel shares: it is found by
``EKESTREL_CORE_LIBRARY``, else the platform's usual search, else beside the eKestrel library.
:func:`verify` and :func:`verify_card` check the issuing authority's signatures with the
companion library eKestrelVerify, found by :func:`load_verify_library`'s path, else
``EKESTREL_VERIFY_LIBRARY``, else the platform's usual search, else beside the eKestrel library.
"""

from __future__ import annotations

from typing import Optional

from ._card import read, read_registration, readers
from ._library import ENVIRONMENT_VARIABLE, LOCK, LibraryNotFoundError, library, loaded_from
from ._records import (Card, CardText, DocumentData, FieldInfo, PersonalData, Record,
                       Registration, RegistrationType, VehicleData, date_of)
from ._status import EkestrelError, Status, describe
from ._core import CORE_ENVIRONMENT_VARIABLE
from ._verify import (VERIFY_ENVIRONMENT_VARIABLE, CardVerification, TrustPath, Verification,
                      VerifyError, load_verify_library, verdict, verify, verify_card)
from ._version import __version__
from ._watch import CardWatch, watch


def load_library(path: Optional[str] = None) -> str:
    """Loads the library now, from ``path`` if given (see above for the order otherwise), and
    returns what was loaded. A process uses one copy of the library; other functions load it
    on first use."""
    library(path)
    return loaded_from() or ""


__all__ = [
    "CORE_ENVIRONMENT_VARIABLE", "Card", "CardText", "CardVerification", "CardWatch",
    "DocumentData", "ENVIRONMENT_VARIABLE", "EkestrelError", "FieldInfo",
    "LOCK", "LibraryNotFoundError", "PersonalData", "Record", "Registration",
    "RegistrationType", "Status", "TrustPath", "VERIFY_ENVIRONMENT_VARIABLE", "VehicleData",
    "Verification", "VerifyError", "__version__", "date_of", "describe",
    "load_library", "load_verify_library", "read", "read_registration", "readers", "verdict",
    "verify", "verify_card", "watch",
]
