// SPDX-License-Identifier: Apache-2.0
// Reads the card in the first reader (or the first whose name begins with the argument) and
// prints a few items of each structure as "structure.field: value".
//   Linux:   mcs -out:ReadCard.exe ReadCard.cs EKestrelAPI.cs && mono ReadCard.exe ["reader prefix"]
//   Windows: csc ReadCard.cs EKestrelAPI.cs, with eKestrelAPI.dll beside ReadCard.exe
//            (csc /platform:x86 for the 32-bit DLL)

using System;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;
using EKestrel;

static class ReadCard
{
    static readonly Stream Output = Console.OpenStandardOutput();

    static int Main(string[] arguments)
    {
        EKestrelAPI.CheckLayout();
        Print("layout", string.Format("DocumentData {0}, VehicleData {1}, PersonalData {2}, RawRegistration {3}",
            Marshal.SizeOf(typeof(DocumentData)), Marshal.SizeOf(typeof(VehicleData)),
            Marshal.SizeOf(typeof(PersonalData)), Marshal.SizeOf(typeof(RawRegistration))));

        Check("sdStartup", EKestrelAPI.sdStartup());
        string reader = arguments.Length > 0 ? arguments[0] : ReaderName(0);
        Check("SelectReader", EKestrelAPI.SelectReader(reader));
        Print("reader", reader);
        Check("sdProcessNewCard", EKestrelAPI.sdProcessNewCard());

        VehicleData vehicle;
        Check("sdReadVehicleData", EKestrelAPI.sdReadVehicleData(out vehicle));
        Print("vehicle.registrationNumber", vehicle.registrationNumber, vehicle.registrationNumberLength);
        Print("vehicle.vehicleIdentificationNumber", vehicle.vehicleIdentificationNumber,
              vehicle.vehicleIdentificationNumberLength);
        Print("vehicle.make", vehicle.make, vehicle.makeLength);
        Print("vehicle.elementC4", vehicle.elementC4, vehicle.elementC4Length);

        DocumentData document;
        Check("sdReadDocumentData", EKestrelAPI.sdReadDocumentData(out document));
        Print("document.registrationDate", document.registrationDate, document.registrationDateLength);
        Print("document.elementC9", document.elementC9, document.elementC9Length);

        PersonalData person;
        Check("sdReadPersonalData", EKestrelAPI.sdReadPersonalData(out person));
        Print("personal.holderSurname", person.holderSurname, person.holderSurnameLength);
        Print("personal.personA9Address", person.personA9Address, person.personA9AddressLength);

        var raw = new RawRegistration { dFile = new byte[4096], eFile = new byte[1024], cFile = new byte[4096] };
        Check("sdReadRegistration", EKestrelAPI.sdReadRegistration(ref raw, EKestrelAPI.EK_REGISTRATION_D001));
        Print("raw.dFileLength", raw.dFileLength.ToString());
        Print("raw.eFileLength", raw.eFileLength.ToString());
        Print("raw.cFileLength", raw.cFileLength.ToString());

        EKestrelAPI.sdCleanup();
        Output.Flush();
        return 0;
    }

    // The name grows its buffer once when the first one is too small.
    static string ReaderName(int index)
    {
        int size = 64;
        var buffer = new byte[size];
        int status = EKestrelAPI.GetReaderName(index, buffer, ref size);
        if (status == EKestrelAPI.EK_SCARD_E_INSUFFICIENT_BUFFER)
        {
            buffer = new byte[size];
            status = EKestrelAPI.GetReaderName(index, buffer, ref size);
        }
        Check("GetReaderName", status);
        return Encoding.ASCII.GetString(buffer, 0, size - 1);
    }

    static void Check(string step, int status)
    {
        if (status == EKestrelAPI.EK_ERROR_SUCCESS) return;
        Output.Flush();
        Console.Error.WriteLine("{0} failed: 0x{1:X8}", step, status);
        Environment.Exit(1);
    }

    // The card's bytes go out unchanged, as the library hands them over.
    static void Print(string name, byte[] area, int length)
    {
        Write(Encoding.ASCII.GetBytes(name + ": "));
        Output.Write(area, 0, length);
        Write(new byte[] { (byte)'\n' });
    }

    static void Print(string name, string value)
    {
        Write(Encoding.ASCII.GetBytes(name + ": " + value + "\n"));
    }

    static void Write(byte[] bytes)
    {
        Output.Write(bytes, 0, bytes.Length);
    }
}
