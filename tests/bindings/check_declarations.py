#!/usr/bin/env python3
"""The C# and Pascal declarations mirror include/eKestrelAPI.h one to one: the same structures with
the same fields in the same order and of the same sizes, the same functions in the same order with
as many parameters, the same constants with the same values.

    check_declarations.py HEADER CSHARP_FILE PASCAL_FILE
"""
import re
import sys


def header_declarations(text):
    structures = {}
    for name, body in re.findall(r"typedef struct (\w+) \{(.*?)\} \1;", text, re.S):
        fields = []
        for line in body.splitlines():
            line = re.sub(r"/\*.*?\*/", "", line).strip()
            if m := re.fullmatch(r"EKESTREL_TEXT\((\w+), (\d+)\);", line):
                fields += [(m[1], int(m[2])), (m[1] + "Length", 4)]
            elif m := re.fullmatch(r"uint8_t (\w+)\[(\d+)\];", line):
                fields.append((m[1], int(m[2])))
            elif m := re.fullmatch(r"int32_t (\w+);", line):
                fields.append((m[1], 4))
            elif line:
                raise SystemExit(f"header: cannot read the field line '{line}' of {name}")
        structures[name] = fields
    functions = [(name, parameter_count(parameters)) for name, parameters in
                 re.findall(r"EKESTREL_EXPORT int32_t EKESTREL_CALL (\w+)\((.*?)\);", text)]
    constants = {name: signed(int(value, 0)) for name, value in
                 re.findall(r"#define (EK_\w+) +(?:\(\(int32_t\))?(0x[0-9A-Fa-f]+|\d+)\)?", text)}
    return structures, functions, constants


def csharp_declarations(text):
    structures = {}
    for name, body in re.findall(r"public struct (\w+)\s*\{(.*?)\}", text, re.S):
        fields = []
        for m in re.finditer(r"SizeConst = (\d+)\)\] public byte\[\] (\w+);|public int (\w+);", body):
            fields.append((m[2], int(m[1])) if m[2] else (m[3], 4))
        structures[name] = fields
    functions = [(name, parameter_count(parameters)) for name, parameters in
                 re.findall(r"public static extern int (\w+)\((.*?)\);", text)]
    constants = {name: signed(int(value, 0)) for name, value in
                 re.findall(r"public const int (EK_\w+) = (?:unchecked\(\(int\))?(0x[0-9A-Fa-f]+|\d+)", text)}
    return structures, functions, constants


def pascal_declarations(text):
    structures = {}
    for name, body in re.findall(r"(\w+) = packed record(.*?)\bend;", text, re.S):
        fields = []
        for m in re.finditer(r"(\w+): array\[0\.\.(\d+)\] of Byte;|(\w+): Int32;", body):
            fields.append((m[1], int(m[2]) + 1) if m[1] else (m[3], 4))
        structures[name] = fields
    functions = [(name, parameter_count(parameters.replace(";", ","))) for name, parameters in
                 re.findall(r"^function (\w+)(?:\((.*?)\))?: Int32; cdecl; external", text, re.M)]
    constants = {name: signed(int(value.replace("$", "0x"), 0)) for name, value in
                 re.findall(r"(EK_\w+) *= *(?:Int32\()?(\$[0-9A-Fa-f]+|\d+)", text)}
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


def main(header, csharp, pascal):
    read = lambda path: open(path, encoding="utf-8").read()
    expected = header_declarations(read(header))
    structures, functions, constants = expected
    # A parser that found nothing would make every comparison pass.
    if len(structures) != 4 or len(functions) != 9 or len(constants) < 19:
        raise SystemExit(f"header: read {len(structures)} structures, {len(functions)} functions, "
                         f"{len(constants)} constants")
    problems = compare("C#", expected, csharp_declarations(read(csharp)))
    problems += compare("Pascal", expected, pascal_declarations(read(pascal)))
    for problem in problems:
        print(problem)
    sizes = ", ".join(f"{name} {sum(size for _, size in fields)}" for name, fields in structures.items())
    print(f"header: {sizes}; {len(functions)} functions, {len(constants)} constants")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
