{ SPDX-License-Identifier: Apache-2.0 }
{ Reads the card in the first reader (or the first whose name begins with the argument) and prints
  a few items of each record as "structure.field: value".
    Linux:   fpc -Mdelphi -Fl/path/to/lib read_card.pas && ./read_card ["reader prefix"]
    Windows: fpc -Mdelphi read_card.pas (or Delphi), with eKestrelAPI.dll beside read_card.exe }
program read_card;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}
{$IFDEF MSWINDOWS}
  {$APPTYPE CONSOLE}
{$ENDIF}

uses
  SysUtils, eKestrelAPI;

procedure Check(const step: string; status: Int32);
begin
  if status = EK_ERROR_SUCCESS then Exit;
  WriteLn(ErrOutput, step, ' failed: 0x', IntToHex(status, 8));
  Halt(1);
end;

{ The card's bytes go out unchanged, as the library hands them over. }
procedure Print(const name: string; const area: array of Byte; length: Int32);
var
  text: AnsiString;
begin
  SetString(text, PAnsiChar(@area[0]), length);
  WriteLn(name, ': ', text);
end;

{ The name grows its buffer once when the first one is too small. }
function ReaderName(index: Int32): AnsiString;
var
  size, status: Int32;
begin
  size := 64;
  SetLength(Result, size);
  status := GetReaderName(index, PAnsiChar(Result), @size);
  if status = EK_SCARD_E_INSUFFICIENT_BUFFER then
  begin
    SetLength(Result, size);
    status := GetReaderName(index, PAnsiChar(Result), @size);
  end;
  Check('GetReaderName', status);
  SetLength(Result, size - 1);
end;

var
  reader: AnsiString;
  document: DocumentData;
  vehicle: VehicleData;
  person: PersonalData;
  raw: RawRegistration;
begin
  CheckLayout;
  WriteLn(Format('layout: DocumentData %d, VehicleData %d, PersonalData %d, RawRegistration %d',
    [SizeOf(DocumentData), SizeOf(VehicleData), SizeOf(PersonalData), SizeOf(RawRegistration)]));

  Check('sdStartup', sdStartup);
  if ParamCount > 0 then reader := ParamStr(1) else reader := ReaderName(0);
  Check('SelectReader', SelectReader(PAnsiChar(reader)));
  WriteLn('reader: ', reader);
  Check('sdProcessNewCard', sdProcessNewCard);

  Check('sdReadVehicleData', sdReadVehicleData(@vehicle));
  Print('vehicle.registrationNumber', vehicle.registrationNumber, vehicle.registrationNumberLength);
  Print('vehicle.vehicleIdentificationNumber', vehicle.vehicleIdentificationNumber,
    vehicle.vehicleIdentificationNumberLength);
  Print('vehicle.make', vehicle.make, vehicle.makeLength);
  Print('vehicle.elementC4', vehicle.elementC4, vehicle.elementC4Length);

  Check('sdReadDocumentData', sdReadDocumentData(@document));
  Print('document.registrationDate', document.registrationDate, document.registrationDateLength);
  Print('document.elementC9', document.elementC9, document.elementC9Length);

  Check('sdReadPersonalData', sdReadPersonalData(@person));
  Print('personal.holderSurname', person.holderSurname, person.holderSurnameLength);
  Print('personal.personA9Address', person.personA9Address, person.personA9AddressLength);

  Check('sdReadRegistration', sdReadRegistration(@raw, EK_REGISTRATION_D001));
  WriteLn('raw.dFileLength: ', raw.dFileLength);
  WriteLn('raw.eFileLength: ', raw.eFileLength);
  WriteLn('raw.cFileLength: ', raw.cFileLength);

  sdCleanup;
end.
