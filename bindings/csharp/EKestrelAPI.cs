// SPDX-License-Identifier: Apache-2.0
// eKestrelAPI for C#: the declarations of include/eKestrelAPI.h, one to one (same names, same
// order, same sizes). The same source serves every platform:
//   Windows  DllImport("eKestrelAPI") loads eKestrelAPI.dll (a 32-bit host needs the 32-bit DLL,
//            a 64-bit host the 64-bit one; Cdecl is the only convention on x64 anyway);
//   Linux    the runtime looks for libeKestrelAPI.so; under Mono the dllmap of
//            ReadCard.exe.config (copied as <YourProgram>.exe.config) maps it to
//            libeKestrelAPI.so.1, which a system without the development files still has.
// Call CheckLayout() once at start-up: it compares Marshal.SizeOf of each structure with the size
// the library was built with, so a declaration that drifted from the header fails at once.

using System;
using System.Runtime.InteropServices;

namespace EKestrel
{
    // Every item is a text area followed by its 32-bit length: the card's bytes, unchanged, not
    // zero-terminated. Dates are day-first texts such as "31.01.2009".
    [StructLayout(LayoutKind.Sequential, Pack = 1)]
    public struct DocumentData
    {
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 52)] public byte[] element9F33;
        public int element9F33Length;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 52)] public byte[] element9F35;
        public int element9F35Length;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 52)] public byte[] element9F36;
        public int element9F36Length;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 32)] public byte[] element9F38;
        public int element9F38Length;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 16)] public byte[] registrationDate;
        public int registrationDateLength;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 16)] public byte[] validUntilDate;
        public int validUntilDateLength;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 20)] public byte[] elementC9;
        public int elementC9Length;
    }

    [StructLayout(LayoutKind.Sequential, Pack = 1)]
    public struct VehicleData
    {
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 16)] public byte[] firstRegistrationDate;
        public int firstRegistrationDateLength;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 8)] public byte[] elementC5;
        public int elementC5Length;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 100)] public byte[] make;
        public int makeLength;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 100)] public byte[] vehicleType;
        public int vehicleTypeLength;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 100)] public byte[] commercialDescription;
        public int commercialDescriptionLength;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 100)] public byte[] vehicleIdentificationNumber;
        public int vehicleIdentificationNumberLength;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 20)] public byte[] registrationNumber;
        public int registrationNumberLength;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 20)] public byte[] maximumNetPower;
        public int maximumNetPowerLength;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 20)] public byte[] engineCapacity;
        public int engineCapacityLength;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 100)] public byte[] fuelType;
        public int fuelTypeLength;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 20)] public byte[] powerWeightRatio;
        public int powerWeightRatioLength;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 20)] public byte[] massInService;
        public int massInServiceLength;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 20)] public byte[] maximumLadenMass;
        public int maximumLadenMassLength;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 52)] public byte[] typeApprovalNumber;
        public int typeApprovalNumberLength;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 20)] public byte[] numberOfSeats;
        public int numberOfSeatsLength;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 20)] public byte[] numberOfStandingPlaces;
        public int numberOfStandingPlacesLength;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 100)] public byte[] engineIdNumber;
        public int engineIdNumberLength;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 20)] public byte[] numberOfAxles;
        public int numberOfAxlesLength;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 52)] public byte[] vehicleCategory;
        public int vehicleCategoryLength;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 52)] public byte[] colour;
        public int colourLength;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 200)] public byte[] elementC1;
        public int elementC1Length;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 20)] public byte[] elementC4;
        public int elementC4Length;
    }

    // The holder first, then person A9.
    [StructLayout(LayoutKind.Sequential, Pack = 1)]
    public struct PersonalData
    {
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 20)] public byte[] elementC2;
        public int elementC2Length;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 100)] public byte[] holderSurname;
        public int holderSurnameLength;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 100)] public byte[] holderOtherNames;
        public int holderOtherNamesLength;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 200)] public byte[] holderAddress;
        public int holderAddressLength;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 20)] public byte[] elementC3;
        public int elementC3Length;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 100)] public byte[] personA9Surname;
        public int personA9SurnameLength;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 100)] public byte[] personA9OtherNames;
        public int personA9OtherNamesLength;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 200)] public byte[] personA9Address;
        public int personA9AddressLength;
    }

    // One triple of card files, straight from the card (sdReadRegistration).
    [StructLayout(LayoutKind.Sequential, Pack = 1)]
    public struct RawRegistration
    {
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 4096)] public byte[] dFile;
        public int dFileLength;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 1024)] public byte[] eFile;
        public int eFileLength;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 4096)] public byte[] cFile;
        public int cFileLength;
    }

    public static class EKestrelAPI
    {
        // Windows appends ".dll"; Linux runtimes try "libeKestrelAPI.so" (see the top of the file).
        public const string Library = "eKestrelAPI";

        // Status codes. Windows error codes, E_POINTER and PC/SC result codes share one integer.
        public const int EK_ERROR_SUCCESS = 0x00000000;
        public const int EK_ERROR_BAD_FORMAT = 0x0000000B;
        public const int EK_ERROR_INVALID_ACCESS = 0x0000000C;
        public const int EK_ERROR_INVALID_DATA = 0x0000000D;
        public const int EK_ERROR_INVALID_PARAMETER = 0x00000057;
        public const int EK_ERROR_SERVICE_ALREADY_RUNNING = 0x00000420;
        public const int EK_ERROR_SERVICE_NOT_ACTIVE = 0x00000426;
        public const int EK_E_POINTER = unchecked((int)0x80004003);
        public const int EK_SCARD_E_NO_MEMORY = unchecked((int)0x80100006);
        public const int EK_SCARD_E_INSUFFICIENT_BUFFER = unchecked((int)0x80100008);
        public const int EK_SCARD_E_UNKNOWN_READER = unchecked((int)0x80100009);
        public const int EK_SCARD_E_NO_SMARTCARD = unchecked((int)0x8010000C);
        public const int EK_SCARD_E_INVALID_VALUE = unchecked((int)0x80100011);
        public const int EK_SCARD_E_READER_UNAVAILABLE = unchecked((int)0x80100017);
        public const int EK_SCARD_E_CARD_UNSUPPORTED = unchecked((int)0x8010001C);
        public const int EK_SCARD_E_NO_SERVICE = unchecked((int)0x8010001D);
        public const int EK_SCARD_E_NO_READERS_AVAILABLE = unchecked((int)0x8010002E);

        // Values of the type argument of sdReadRegistration.
        public const int EK_REGISTRATION_D001 = 1;
        public const int EK_REGISTRATION_D011 = 2;
        public const int EK_REGISTRATION_D021 = 3;

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int sdStartup();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int sdCleanup();

        // buffer: room for the name; size in: buffer.Length, out: the bytes the name needs with
        // its zero byte.
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int GetReaderName(int index, [Out] byte[] buffer, ref int size);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int SelectReader([MarshalAs(UnmanagedType.LPStr)] string name);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int sdProcessNewCard();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int sdReadDocumentData(out DocumentData data);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int sdReadVehicleData(out VehicleData data);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int sdReadPersonalData(out PersonalData data);

        // ref, not out: after a failure the areas not yet read keep what the caller had in them.
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int sdReadRegistration(ref RawRegistration record, int type);

        // The sizes the header fixes, against what the marshaller lays out.
        public static void CheckLayout()
        {
            Expect(typeof(DocumentData), 268);
            Expect(typeof(VehicleData), 1268);
            Expect(typeof(PersonalData), 872);
            Expect(typeof(RawRegistration), 9228);
        }

        private static void Expect(Type structure, int size)
        {
            int marshalled = Marshal.SizeOf(structure);
            if (marshalled != size)
                throw new InvalidOperationException(string.Format(
                    "{0} is {1} bytes here, the library's is {2}", structure.Name, marshalled, size));
        }
    }
}
