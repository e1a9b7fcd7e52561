#!/usr/bin/env python3
"""Builds the Trembit package from the build tree (docs/deployment.md):

1. stages the files to install in a folder of their own;
2. writes engine.wxs, the fragment with the UI engine's files and the core,
   one component per file, whose code is derived from the file's path so it
   stays the same from version to version;
3. runs wixl over Trembit.wxs and the fragment;
4. adds by SQL (msibuild) what wixl does not write (msi_tables.py).

    build_msi.py --bin build/windows/bin --out Trembit-1.0.0.msi --version 1.0.0 \\
        --core build/windows/bin/testcore.exe --engine-library flutter_windows ... [--engine-dir DIR] [--test-build]

The CMake target trembit_msi runs it; the package tests call package() on a
copy of its stage to make the variants they need (a newer version, a helper
that cannot start).
"""
import argparse
import hashlib
import pathlib
import shutil
import struct
import subprocess
import sys
import uuid
import xml.sax.saxutils

import msi_tables

HERE = pathlib.Path(__file__).resolve().parent
PROGRAMS = ["Trembit.exe", "TrembitLoopbackManager.exe", "helper.exe", "TrembitProvision.exe"]
CORE_FILE_ID = "CoreFile"
# The namespace of the component codes derived from paths (never change it:
# an upgrade matches components by their codes).
COMPONENT_NAMESPACE = uuid.UUID("5515390e-ba36-4f67-80dd-b6b7ece5aefc")


class BuildError(Exception):
    pass


def stage(stage_dir, bin_dir, core, engine_libraries, engine_dir=None):
    """Copies what the package installs into `stage_dir` (made afresh): the
    programs, the engine's libraries and data folder (from `engine_dir`, or
    the stand-ins in `bin_dir`) and the core in core/."""
    stage_dir = pathlib.Path(stage_dir)
    bin_dir = pathlib.Path(bin_dir)
    engine = pathlib.Path(engine_dir) if engine_dir else bin_dir
    shutil.rmtree(stage_dir, ignore_errors=True)
    stage_dir.mkdir(parents=True)
    for program in PROGRAMS:
        shutil.copy2(bin_dir / program, stage_dir / program)
    for library in engine_libraries:
        shutil.copy2(engine / f"{library}.dll", stage_dir / f"{library}.dll")
    if not (engine / "data").is_dir():
        raise BuildError(f"the engine's data folder is missing: {engine / 'data'}")
    shutil.copytree(engine / "data", stage_dir / "data")
    (stage_dir / "core").mkdir()
    shutil.copy2(core, stage_dir / "core" / pathlib.Path(core).name)
    return stage_dir


def file_version(path):
    """The file version of a program's VERSIONINFO resource ("1.0.0.0"), or
    None for a file without one. wixl does not read it, and Windows Installer
    needs it in the File table: a file without a version there never
    replaces an installed file that has one."""
    data = pathlib.Path(path).read_bytes()
    # VS_FIXEDFILEINFO: the signature 0xFEEF04BD, the structure's version
    # 1.0, then the file version's two halves.
    at = data.find(struct.pack("<II", 0xFEEF04BD, 0x00010000))
    if at < 0:
        return None
    high, low = struct.unpack_from("<II", data, at + 8)
    return f"{high >> 16}.{high & 0xFFFF}.{low >> 16}.{low & 0xFFFF}"


def _id(prefix, relative):
    """A table key for a staged path: stable, and a valid identifier whatever the file is called."""
    return prefix + hashlib.sha256(relative.lower().encode()).hexdigest()[:32]


def component_code(relative):
    return str(uuid.uuid5(COMPONENT_NAMESPACE, relative.replace("/", "\\").lower())).upper()


def _file_component(relative, source, file_id=None):
    attribute = xml.sax.saxutils.quoteattr
    name = pathlib.PurePosixPath(relative).name
    return (
        f'<Component Id="{_id("C", relative)}" Guid="{component_code(relative)}" Win64="yes">'
        f'<File Id="{file_id or _id("F", relative)}" Name={attribute(name)} Source={attribute(str(source))} '
        f'KeyPath="yes"/></Component>'
    )


def staged_libraries(stage_dir):
    """The engine's libraries in a stage: every DLL beside the programs."""
    return sorted(p.name for p in pathlib.Path(stage_dir).glob("*.dll"))


def staged_core(stage_dir):
    """The core's file name in a stage: the one file of core/."""
    cores = sorted(p.name for p in (pathlib.Path(stage_dir) / "core").iterdir())
    if len(cores) != 1:
        raise BuildError(f"the stage's core folder must hold one file, not {cores}")
    return cores[0]


def engine_fragment(stage_dir):
    """engine.wxs: the engine's libraries beside the shell, its data folder
    as staged (any number of files and folders), and the core folder."""
    stage_dir = pathlib.Path(stage_dir)
    core_name = staged_core(stage_dir)
    components = []

    def directory(path, relative):
        parts = []
        for entry in sorted(path.iterdir()):
            rel = f"{relative}/{entry.name}"
            if entry.is_dir():
                parts.append(
                    f'<Directory Id="{_id("D", rel)}" Name={xml.sax.saxutils.quoteattr(entry.name)}>'
                    + directory(entry, rel)
                    + "</Directory>"
                )
            else:
                parts.append(_file_component(rel, rel))
                components.append(_id("C", rel))
        return "".join(parts)

    libraries = []
    for relative in staged_libraries(stage_dir):
        libraries.append(_file_component(relative, relative))
        components.append(_id("C", relative))
    data = directory(stage_dir / "data", "data")
    core_relative = f"core/{core_name}"
    core = (
        f'<Component Id="Core" Guid="{component_code(core_relative)}" Win64="yes"><CreateFolder/>'
        f'<File Id="{CORE_FILE_ID}" Name={xml.sax.saxutils.quoteattr(core_name)} '
        f'Source={xml.sax.saxutils.quoteattr(core_relative)} KeyPath="yes"/></Component>'
    )
    components.append("Core")
    refs = "".join(f'<ComponentRef Id="{c}"/>' for c in components)
    return (
        '<?xml version="1.0" encoding="utf-8"?>\n'
        '<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi"><Fragment>'
        '<DirectoryRef Id="INSTALLDIR">'
        + "".join(libraries)
        + f'<Directory Id="{_id("D", "data")}" Name="data">{data}</Directory>'
        + f'<Directory Id="CoreDir" Name="core">{core}</Directory>'
        + "</DirectoryRef>"
        + f'<ComponentGroup Id="EngineAndCore">{refs}</ComponentGroup>'
        + "</Fragment></Wix>\n"
    )


def _run(command, cwd=None):
    result = subprocess.run(command, capture_output=True, text=True, cwd=cwd)
    # libmsi reports some failures on standard error only.
    if result.returncode != 0 or "CRITICAL" in result.stderr or "failed" in result.stderr:
        raise BuildError(f"{command[0]} failed: {' '.join(command[1:4])} ...\n{result.stdout}{result.stderr}")
    return result.stdout


def build(out, bin_dir, version, core, engine_libraries, engine_dir=None, test_build=False, work_dir=None):
    """Stages the files and builds the package `out`; returns its path.
    `work_dir` holds the stage and the fragment (default: beside `out`)."""
    work = pathlib.Path(work_dir) if work_dir else pathlib.Path(out).with_suffix(".work")
    stage_dir = stage(work / "stage", bin_dir, core, engine_libraries, engine_dir)
    return package(stage_dir, out, version, test_build)


def package(stage_dir, out, version, test_build=False):
    """Builds the package `out` from a stage (stage()); returns its path. The
    fragment is written beside the stage."""
    stage_dir = pathlib.Path(stage_dir)
    out = pathlib.Path(out)
    core_name = staged_core(stage_dir)
    fragment = stage_dir.parent / (stage_dir.name + "-engine.wxs")
    fragment.write_text(engine_fragment(stage_dir), encoding="utf-8")
    name = "Trembit (test build)" if test_build else "Trembit"
    out.parent.mkdir(parents=True, exist_ok=True)
    partial = out.with_name(out.name + ".partial")
    partial.unlink(missing_ok=True)
    _run(
        [
            "wixl",
            "--arch",
            "x64",
            "-D",
            "Stage=.",
            "-D",
            f"Version={version}",
            "-D",
            f"ProductName={name}",
            "-D",
            f"CoreFile={core_name}",
            "-o",
            str(partial.resolve()),
            str(HERE / "Trembit.wxs"),
            str(fragment.resolve()),
        ],
        # wixl takes the files' sources relative to where it runs.
        cwd=stage_dir,
    )
    for statement in msi_tables.statements(CORE_FILE_ID):
        _run(["msibuild", str(partial), "-q", statement])
    for file_id, path in _versioned_files(stage_dir, core_name):
        version = file_version(path)
        if version:
            # A versioned file is compared by its version, never by a hash.
            for statement in (
                f"UPDATE `File` SET `Version` = '{version}', `Language` = '1033' WHERE `File` = '{file_id}'",
                f"DELETE FROM `MsiFileHash` WHERE `File_` = '{file_id}'",
            ):
                _run(["msibuild", str(partial), "-q", statement])
    secure = _property(partial, "SecureCustomProperties") or ""
    _run(
        [
            "msibuild",
            str(partial),
            "-q",
            "UPDATE `Property` SET `Value` = '"
            + msi_tables.secure_properties(secure)
            + "' WHERE `Property` = 'SecureCustomProperties'",
        ]
    )
    partial.replace(out)
    return out


def _versioned_files(stage_dir, core_name):
    """(File table key, staged path) of every program and library."""
    files = [(program, stage_dir / program) for program in PROGRAMS if program != "TrembitProvision.exe"]
    files += [(_id("F", library), stage_dir / library) for library in staged_libraries(stage_dir)]
    files.append((CORE_FILE_ID, stage_dir / "core" / core_name))
    return files


def _property(package, name):
    for line in _run(["msiinfo", "export", str(package), "Property"]).splitlines()[3:]:
        key, _, value = line.partition("\t")
        if key == name:
            return value
    return None


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True, help="the build tree's bin folder")
    parser.add_argument("--out", required=True, help="the package to write")
    parser.add_argument("--version", required=True)
    parser.add_argument("--core", required=True, help="the core executable to install in core/")
    parser.add_argument("--engine-library", action="append", default=[], help="an engine library's name (no .dll)")
    parser.add_argument("--engine-dir", help="a real engine's folder (its DLLs and data/); default: the stand-ins")
    parser.add_argument("--test-build", action="store_true", help="stand-ins or the test core are inside")
    parser.add_argument("--work", help="where to stage the files (default: beside the package)")
    args = parser.parse_args(argv)
    try:
        build(
            args.out,
            args.bin,
            args.version,
            args.core,
            args.engine_library,
            args.engine_dir,
            args.test_build,
            args.work,
        )
    except (BuildError, OSError) as error:
        print(f"build_msi: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
