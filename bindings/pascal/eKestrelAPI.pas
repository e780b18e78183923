{ SPDX-License-Identifier: Apache-2.0 }
{ eKestrelAPI for Delphi and Free Pascal (mode delphi): the declarations of include/eKestrelAPI.h,
  one to one (same names, same order, same sizes). The same source serves every platform:
    Windows  the functions are imported from eKestrelAPI.dll (a 32-bit program needs the 32-bit
             DLL, a 64-bit program the 64-bit one; cdecl is the only convention on x64 anyway);
    Linux    the program links -leKestrelAPI (put the folder of libeKestrelAPI.so on the library
             path, fpc -Fl) and then runs against libeKestrelAPI.so.1.
  Call CheckLayout once at start-up: it compares SizeOf of each record with the size the library
  was built with, so a declaration that drifted from the header fails at once. }
unit eKestrelAPI;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}

interface

uses
  SysUtils;

const
{$IFDEF MSWINDOWS}
  EKestrelLibrary = 'eKestrelAPI.dll';
{$ELSE}
  EKestrelLibrary = 'eKestrelAPI';
{$ENDIF}

  { Status codes. Windows error codes, E_POINTER and PC/SC result codes share one integer. }
  EK_ERROR_SUCCESS                 = Int32($00000000);
  EK_ERROR_BAD_FORMAT              = Int32($0000000B);
  EK_ERROR_INVALID_ACCESS          = Int32($0000000C);
  EK_ERROR_INVALID_DATA            = Int32($0000000D);
  EK_ERROR_INVALID_PARAMETER       = Int32($00000057);
  EK_ERROR_SERVICE_ALREADY_RUNNING = Int32($00000420);
  EK_ERROR_SERVICE_NOT_ACTIVE      = Int32($00000426);
  EK_E_POINTER                     = Int32($80004003);
  EK_SCARD_E_NO_MEMORY             = Int32($80100006);
  EK_SCARD_E_INSUFFICIENT_BUFFER   = Int32($80100008);
  EK_SCARD_E_UNKNOWN_READER        = Int32($80100009);
  EK_SCARD_E_NO_SMARTCARD          = Int32($8010000C);
  EK_SCARD_E_INVALID_VALUE         = Int32($80100011);
  EK_SCARD_E_READER_UNAVAILABLE    = Int32($80100017);
  EK_SCARD_E_CARD_UNSUPPORTED      = Int32($8010001C);
  EK_SCARD_E_NO_SERVICE            = Int32($8010001D);
  EK_SCARD_E_NO_READERS_AVAILABLE  = Int32($8010002E);

type
  { Every item is a text area followed by its 32-bit length: the card's bytes, unchanged, not
    zero-terminated. Dates are day-first texts such as '31.01.2009'. }
  DocumentData = packed record
    element9F33: array[0..51] of Byte;
    element9F33Length: Int32;
    element9F35: array[0..51] of Byte;
    element9F35Length: Int32;
    element9F36: array[0..51] of Byte;
    element9F36Length: Int32;
    element9F38: array[0..31] of Byte;
    element9F38Length: Int32;
    registrationDate: array[0..15] of Byte;
    registrationDateLength: Int32;
    validUntilDate: array[0..15] of Byte;
    validUntilDateLength: Int32;
    elementC9: array[0..19] of Byte;
    elementC9Length: Int32;
  end;
  PDocumentData = ^DocumentData;

  VehicleData = packed record
    firstRegistrationDate: array[0..15] of Byte;
    firstRegistrationDateLength: Int32;
    elementC5: array[0..7] of Byte;
    elementC5Length: Int32;
    make: array[0..99] of Byte;
    makeLength: Int32;
    vehicleType: array[0..99] of Byte;
    vehicleTypeLength: Int32;
    commercialDescription: array[0..99] of Byte;
    commercialDescriptionLength: Int32;
    vehicleIdentificationNumber: array[0..99] of Byte;
    vehicleIdentificationNumberLength: Int32;
    registrationNumber: array[0..19] of Byte;
    registrationNumberLength: Int32;
    maximumNetPower: array[0..19] of Byte;
    maximumNetPowerLength: Int32;
    engineCapacity: array[0..19] of Byte;
    engineCapacityLength: Int32;
    fuelType: array[0..99] of Byte;
    fuelTypeLength: Int32;
    powerWeightRatio: array[0..19] of Byte;
    powerWeightRatioLength: Int32;
    massInService: array[0..19] of Byte;
    massInServiceLength: Int32;
    maximumLadenMass: array[0..19] of Byte;
    maximumLadenMassLength: Int32;
    typeApprovalNumber: array[0..51] of Byte;
    typeApprovalNumberLength: Int32;
    numberOfSeats: array[0..19] of Byte;
    numberOfSeatsLength: Int32;
    numberOfStandingPlaces: array[0..19] of Byte;
    numberOfStandingPlacesLength: Int32;
    engineIdNumber: array[0..99] of Byte;
    engineIdNumberLength: Int32;
    numberOfAxles: array[0..19] of Byte;
    numberOfAxlesLength: Int32;
    vehicleCategory: array[0..51] of Byte;
    vehicleCategoryLength: Int32;
    colour: array[0..51] of Byte;
    colourLength: Int32;
    elementC1: array[0..199] of Byte;
    elementC1Length: Int32;
    elementC4: array[0..19] of Byte;
    elementC4Length: Int32;
  end;
  PVehicleData = ^VehicleData;

  { The holder first, then person A9. }
  PersonalData = packed record
    elementC2: array[0..19] of Byte;
    elementC2Length: Int32;
    holderSurname: array[0..99] of Byte;
    holderSurnameLength: Int32;
    holderOtherNames: array[0..99] of Byte;
    holderOtherNamesLength: Int32;
    holderAddress: array[0..199] of Byte;
    holderAddressLength: Int32;
    elementC3: array[0..19] of Byte;
    elementC3Length: Int32;
    personA9Surname: array[0..99] of Byte;
    personA9SurnameLength: Int32;
    personA9OtherNames: array[0..99] of Byte;
    personA9OtherNamesLength: Int32;
    personA9Address: array[0..199] of Byte;
    personA9AddressLength: Int32;
  end;
  PPersonalData = ^PersonalData;

  { One triple of card files, straight from the card (sdReadRegistration). }
  RawRegistration = packed record
    dFile: array[0..4095] of Byte;
    dFileLength: Int32;
    eFile: array[0..1023] of Byte;
    eFileLength: Int32;
    cFile: array[0..4095] of Byte;
    cFileLength: Int32;
  end;
  PRawRegistration = ^RawRegistration;

const
  { Values of the type argument of sdReadRegistration. }
  EK_REGISTRATION_D001 = 1;
  EK_REGISTRATION_D011 = 2;
  EK_REGISTRATION_D021 = 3;

function sdStartup: Int32; cdecl; external EKestrelLibrary;
function sdCleanup: Int32; cdecl; external EKestrelLibrary;
{ size in: the bytes in buffer; out: the bytes the name needs with its zero byte. }
function GetReaderName(index: Int32; buffer: PAnsiChar; size: PInt32): Int32; cdecl; external EKestrelLibrary;
function SelectReader(name: PAnsiChar): Int32; cdecl; external EKestrelLibrary;
function sdProcessNewCard: Int32; cdecl; external EKestrelLibrary;
function sdReadDocumentData(data: PDocumentData): Int32; cdecl; external EKestrelLibrary;
function sdReadVehicleData(data: PVehicleData): Int32; cdecl; external EKestrelLibrary;
function sdReadPersonalData(data: PPersonalData): Int32; cdecl; external EKestrelLibrary;
function sdReadRegistration(&record: PRawRegistration; &type: Int32): Int32; cdecl; external EKestrelLibrary;

{ The sizes the header fixes, against the records' sizes here; raises an exception on a mismatch. }
procedure CheckLayout;

implementation

procedure Expect(const name: string; actual, size: Integer);
begin
  if actual <> size then
    raise Exception.CreateFmt('%s is %d bytes here, the library''s is %d', [name, actual, size]);
end;

procedure CheckLayout;
begin
  Expect('DocumentData', SizeOf(DocumentData), 268);
  Expect('VehicleData', SizeOf(VehicleData), 1268);
  Expect('PersonalData', SizeOf(PersonalData), 872);
  Expect('RawRegistration', SizeOf(RawRegistration), 9228);
end;

end.
