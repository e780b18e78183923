#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The C# and Pascal declarations mirror the C headers (eKestrelAPI.h, eKestrelVerify.h) one
to one: the same structures with the same fields in the same order and of the same sizes, the
same functions in the same order with as many parameters and the same kind of result, the same
constants with the same values.

    check_declarations.py HEADER CSHARP_FILE PASCAL_FILE [HEADER CSHARP_FILE PASCAL_FILE]...
"""
import re
import sys


# How each language writes the declarations. A field is a byte area (name, size) or a 32-bit
# integer (name); Pascal gives an area's last index rather than its size.
# How each language writes the declarations. A field is a byte area (name, size) or a 32-bit
# integer (name); Pascal gives an area's last index rather than its size. A function is its name,
# its parameters and its result, which RESULTS names: a status, nothing, or a text of the library.
SYNTAX = {
    "header": dict(
        structure=r"typedef struct (\w+) \{(.*?)\} \1;",
        field=r"(?:uint8_t|char) (?P<area>\w+)\[(?P<size>\d+)\];|int32_t (?P<integer>\w+);",
        last_index=False,
        function=r"^(?:EKESTREL|EKV)_EXPORT (?P<result>int32_t|void|const char\*) "
                 r"(?:EKESTREL|EKV)_CALL (?P<name>\w+)\((?P<parameters>.*?)\);",
        constant=r"#define (EKV?_\w+) +(?:\(\(int32_t\))?(0x[0-9A-Fa-f]+|\d+)"),
    "C#": dict(
        structure=r"public struct (\w+)\s*\{(.*?)\}",
        field=r"SizeConst = (?P<size>\d+)\)\] public byte\[\] (?P<area>\w+);|public int (?P<integer>\w+);",
        last_index=False,
        function=r"public static extern (?P<result>int|void|IntPtr) (?P<name>\w+)\((?P<parameters>.*?)\);",
        constant=r"public const int (EKV?_\w+) = (?:unchecked\(\(int\))?(0x[0-9A-Fa-f]+|\d+)"),
    "Pascal": dict(
        structure=r"(\w+) = packed record(.*?)\bend;",
        field=r"(?P<area>\w+): array\[0\.\.(?P<size>\d+)\] of Byte;|(?P<integer>\w+): Int32;",
        last_index=True,
        function=r"^(?:function|procedure) (?P<name>\w+)(?:\((?P<parameters>.*?)\))?"
                 r"(?:: (?P<result>Int32|PAnsiChar))?; cdecl; external",
        constant=r"(EKV?_\w+) *= *(?:Int32\()?(\$[0-9A-Fa-f]+|\d+)"),
}
RESULTS = {"int32_t": "status", "int": "status", "Int32": "status", "void": "nothing",
           None: "nothing", "const char*": "text", "IntPtr": "text", "PAnsiChar": "text"}


def declarations(text, language):
    syntax = SYNTAX[language]
    # The header's text items: an area and its length field.
    text = re.sub(r"EKESTREL_TEXT\((\w+), (\d+)\)", r"uint8_t \1[\2]; int32_t \1Length", text)
    structures = {}
    for name, body in re.findall(syntax["structure"], text, re.S):
        fields = []
        for m in re.finditer(syntax["field"], body):
            if m["area"]:
                fields.append((m["area"], int(m["size"]) + (1 if syntax["last_index"] else 0)))
            else:
                fields.append((m["integer"], 4))
        structures[name] = fields
    functions = [(m["name"], parameter_count((m["parameters"] or "").replace(";", ",")),
                  RESULTS[m["result"]])
                 for m in re.finditer(syntax["function"], text, re.M | re.S)]
    constants = {name: signed(int(value.replace("$", "0x"), 0)) for name, value in
                 re.findall(syntax["constant"], text)}
    return structures, functions, constants


def parameter_count(parameters):
    parameters = (parameters or "").strip()
    return 0 if parameters in ("", "void") else parameters.count(",") + 1


def signed(value):
    return value - (1 << 32) if value >= 1 << 31 else value


def compare(language, expected, actual):
    header_structures, header_functions, header_constants = expected
    structures, functions, constants = actual
    problems = []
    for name in sorted(set(header_structures) | set(structures)):
        if difference := first_difference(header_structures.get(name, []), structures.get(name, [])):
            problems.append(f"{language}: structure {name}: {difference}")
    if difference := first_difference(header_functions, functions):
        problems.append(f"{language}: functions: {difference}")
    for name in sorted(set(header_constants) | set(constants)):
        if header_constants.get(name) != constants.get(name):
            problems.append(f"{language}: constant {name}: header {header_constants.get(name)}, "
                            f"here {constants.get(name)}")
    return problems


def first_difference(want, have):
    """The first position where two lists of (name, size or parameter count) differ."""
    for index in range(max(len(want), len(have))):
        expected = want[index] if index < len(want) else None
        actual = have[index] if index < len(have) else None
        if expected != actual:
            return f"entry {index}: header {expected}, here {actual}"
    return None


def check(header, csharp, pascal):
    read = lambda path: open(path, encoding="utf-8").read()
    header_text = read(header)
    expected = declarations(header_text, "header")
    structures, functions, constants = expected
    # A parser that missed a declaration would make every comparison about it pass.
    exported = len(re.findall(r"^(?:EKESTREL|EKV)_EXPORT ", header_text, re.M))
    typedefs = len(re.findall(r"typedef struct \w+ \{", header_text))
    if len(functions) != exported or len(structures) != typedefs or not constants:
        raise SystemExit(f"{header}: read {len(structures)} of {typedefs} structures, "
                         f"{len(functions)} of {exported} functions, {len(constants)} constants")
    problems = compare("C#", expected, declarations(read(csharp), "C#"))
    problems += compare("Pascal", expected, declarations(read(pascal), "Pascal"))
    for problem in problems:
        print(f"{header}: {problem}")
    sizes = ", ".join(f"{name} {sum(size for _, size in fields)}" for name, fields in structures.items())
    print(f"{header}: {sizes}; {len(functions)} functions, {len(constants)} constants")
    return problems


def main(*arguments):
    if not arguments or len(arguments) % 3:
        raise SystemExit(__doc__)
    problems = []
    for start in range(0, len(arguments), 3):
        problems += check(*arguments[start:start + 3])
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
