{ SPDX-License-Identifier: Apache-2.0 }
{ eKestrelVerify for Delphi and Free Pascal (mode delphi): the declarations of
  eKestrelVerify.h, one to one (same names, same order, same sizes). Uses the unit
  eKestrelAPI for RawRegistration.
    Windows  the functions are imported from eKestrelVerify.dll of the program's width;
    Linux    the program links -leKestrelVerify and then runs against libeKestrelVerify.so.1.
  Texts in EkvResult are zero-terminated UTF-8; the words of ekvSignatureWord, ekvChainWord and
  ekvPeriodWord belong to the library. Call CheckLayout once at start-up. }
unit eKestrelVerify;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}

interface

uses
  SysUtils, eKestrelAPI;

const
{$IFDEF MSWINDOWS}
  EKestrelVerifyLibrary = 'eKestrelVerify.dll';
{$ELSE}
  EKestrelVerifyLibrary = 'eKestrelVerify';
{$ENDIF}

  { Status codes (Windows error numbers). }
  EKV_OK                      = 0;
  EKV_ERROR_FILE_NOT_FOUND    = 2;
  EKV_ERROR_ACCESS_DENIED     = 5;
  EKV_ERROR_NOT_ENOUGH_MEMORY = 8;
  EKV_ERROR_BAD_FORMAT        = 11;
  EKV_ERROR_INVALID_PARAMETER = 87;

  { EkvResult.signature }
  EKV_SIGNATURE_VALID       = 1;
  EKV_SIGNATURE_INVALID     = 2;
  EKV_SIGNATURE_ABSENT      = 3;
  EKV_SIGNATURE_UNSUPPORTED = 4;

  { EkvResult.chain }
  EKV_CHAIN_TRUSTED     = 1;
  EKV_CHAIN_UNTRUSTED   = 2;
  EKV_CHAIN_NOT_CHECKED = 3;

  { EkvResult.weak: bits }
  EKV_WEAK_SHA1_SIGNATURE   = 1;
  EKV_WEAK_SMALL_RSA_KEY    = 2;
  EKV_WEAK_SHA1_CERTIFICATE = 4;

  { EkvResult.period }
  EKV_PERIOD_UNKNOWN       = 0;
  EKV_PERIOD_CURRENT       = 1;
  EKV_PERIOD_EXPIRED       = 2;
  EKV_PERIOD_NOT_YET_VALID = 3;

  EKV_VERDICT_GENUINE = 1;
  EKV_VERDICT_NOT_GENUINE = 2;
  EKV_VERDICT_UNVERIFIED = 3;

type
  { The result of one triple, 1812 bytes. Texts are empty when they do not apply. }
  EkvResult = packed record
    signature: Int32;
    chain: Int32;
    weak: Int32;
    keyBits: Int32;
    period: Int32;
    algorithm: array[0..31] of Byte;
    hash: array[0..15] of Byte;
    encoding: array[0..31] of Byte;
    keyType: array[0..31] of Byte;
    subject: array[0..511] of Byte;
    issuer: array[0..511] of Byte;
    serial: array[0..95] of Byte;
    notBefore: array[0..23] of Byte;
    notAfter: array[0..23] of Byte;
    signatureDetail: array[0..255] of Byte;
    chainDetail: array[0..255] of Byte;
  end;
  PEkvResult = ^EkvResult;

  { An opaque set of trust anchors; nil stands for none. }
  PEkvTrust = Pointer;
  PPEkvTrust = ^PEkvTrust;

function ekvTrustCreate(trust: PPEkvTrust): Int32; cdecl; external EKestrelVerifyLibrary;
procedure ekvTrustFree(trust: PEkvTrust); cdecl; external EKestrelVerifyLibrary;
{ path: zero-terminated UTF-8. }
function ekvTrustAddPath(trust: PEkvTrust; path: PAnsiChar; added: PInt32): Int32; cdecl; external EKestrelVerifyLibrary;
function ekvTrustAddCertificate(trust: PEkvTrust; der: PByte; length: Int32): Int32; cdecl; external EKestrelVerifyLibrary;
function ekvVerify(signedData: PByte; signedLength: Int32; signature: PByte; signatureLength: Int32; certificateValue: PByte; certificateValueLength: Int32; trust: PEkvTrust; result: PEkvResult): Int32; cdecl; external EKestrelVerifyLibrary;
function ekvVerifyRegistration(&record: PRawRegistration; trust: PEkvTrust; result: PEkvResult): Int32; cdecl; external EKestrelVerifyLibrary;
function ekvSignatureWord(signature: Int32): PAnsiChar; cdecl; external EKestrelVerifyLibrary;
function ekvChainWord(chain: Int32): PAnsiChar; cdecl; external EKestrelVerifyLibrary;
function ekvPeriodWord(period: Int32): PAnsiChar; cdecl; external EKestrelVerifyLibrary;
{ records and results: three entries each, types 1 to 3; reason: a text of the library. }
function ekvCardVerdict(records: PRawRegistration; results: PEkvResult; anchorsGiven: Int32; verdict: PInt32; reason: PPAnsiChar): Int32; cdecl; external EKestrelVerifyLibrary;
function ekvVerdictWord(verdict: Int32): PAnsiChar; cdecl; external EKestrelVerifyLibrary;
function ekvWeaknessWord(weakBit: Int32): PAnsiChar; cdecl; external EKestrelVerifyLibrary;
function ekvNoAnchorsWarning: PAnsiChar; cdecl; external EKestrelVerifyLibrary;
function ekvTrustPathProblem(status: Int32): PAnsiChar; cdecl; external EKestrelVerifyLibrary;

{ The size the header fixes, against the record's size here; raises an exception on a mismatch. }
procedure CheckLayout;

implementation

procedure CheckLayout;
begin
  if SizeOf(EkvResult) <> 1812 then
    raise Exception.CreateFmt('EkvResult is %d bytes here, the library''s is 1812', [SizeOf(EkvResult)]);
end;

end.
