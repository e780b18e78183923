// SPDX-License-Identifier: Apache-2.0
// eKestrelVerify for C#: the declarations of eKestrelVerify.h, one to one (same names,
// same order, same sizes). Compile it together with EKestrelAPI.cs (RawRegistration).
//   Windows  DllImport("eKestrelVerify") loads eKestrelVerify.dll of the host's width;
//   Linux    the runtime looks for libeKestrelVerify.so; under Mono the dllmap of
//            ReadCard.exe.config maps it to libeKestrelVerify.so.1.
// Texts in EkvResult are zero-terminated UTF-8 (Text() decodes one); the words of
// ekvSignatureWord, ekvChainWord and ekvPeriodWord belong to the library (Word() copies one).
// Call CheckLayout() once at start-up.

using System;
using System.Runtime.InteropServices;
using System.Text;

namespace EKestrel
{
    // The result of one triple, 1812 bytes. Texts are empty when they do not apply.
    [StructLayout(LayoutKind.Sequential, Pack = 1)]
    public struct EkvResult
    {
        public int signature;
        public int chain;
        public int weak;
        public int keyBits;
        public int period;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 32)] public byte[] algorithm;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 16)] public byte[] hash;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 32)] public byte[] encoding;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 32)] public byte[] keyType;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 512)] public byte[] subject;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 512)] public byte[] issuer;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 96)] public byte[] serial;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 24)] public byte[] notBefore;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 24)] public byte[] notAfter;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 256)] public byte[] signatureDetail;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 256)] public byte[] chainDetail;
    }

    public static class EKestrelVerify
    {
        public const string Library = "eKestrelVerify";

        // Status codes (Windows error numbers).
        public const int EKV_OK = 0;
        public const int EKV_ERROR_FILE_NOT_FOUND = 2;
        public const int EKV_ERROR_ACCESS_DENIED = 5;
        public const int EKV_ERROR_NOT_ENOUGH_MEMORY = 8;
        public const int EKV_ERROR_BAD_FORMAT = 11;
        public const int EKV_ERROR_INVALID_PARAMETER = 87;

        // EkvResult.signature
        public const int EKV_SIGNATURE_VALID = 1;
        public const int EKV_SIGNATURE_INVALID = 2;
        public const int EKV_SIGNATURE_ABSENT = 3;
        public const int EKV_SIGNATURE_UNSUPPORTED = 4;

        // EkvResult.chain
        public const int EKV_CHAIN_TRUSTED = 1;
        public const int EKV_CHAIN_UNTRUSTED = 2;
        public const int EKV_CHAIN_NOT_CHECKED = 3;

        // EkvResult.weak: bits
        public const int EKV_WEAK_SHA1_SIGNATURE = 1;
        public const int EKV_WEAK_SMALL_RSA_KEY = 2;
        public const int EKV_WEAK_SHA1_CERTIFICATE = 4;

        // EkvResult.period
        public const int EKV_PERIOD_UNKNOWN = 0;
        public const int EKV_PERIOD_CURRENT = 1;
        public const int EKV_PERIOD_EXPIRED = 2;
        public const int EKV_PERIOD_NOT_YET_VALID = 3;

        public const int EKV_VERDICT_GENUINE = 1;
        public const int EKV_VERDICT_NOT_GENUINE = 2;
        public const int EKV_VERDICT_UNVERIFIED = 3;

        // trust: an opaque set of trust anchors; IntPtr.Zero stands for none.
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int ekvTrustCreate(out IntPtr trust);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void ekvTrustFree(IntPtr trust);

        // path: zero-terminated UTF-8 (Utf8Path() makes it).
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int ekvTrustAddPath(IntPtr trust, byte[] path, out int added);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int ekvTrustAddCertificate(IntPtr trust, byte[] der, int length);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int ekvVerify(byte[] signedData, int signedLength, byte[] signature,
            int signatureLength, byte[] certificateValue, int certificateValueLength, IntPtr trust,
            out EkvResult result);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int ekvVerifyRegistration(ref RawRegistration record, IntPtr trust,
            out EkvResult result);

        // The library's own texts: never freed by the caller, so IntPtr rather than string.
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern IntPtr ekvSignatureWord(int signature);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern IntPtr ekvChainWord(int chain);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern IntPtr ekvPeriodWord(int period);

        // records and results: three entries each, types 1 to 3; reason: a text of the library.
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int ekvCardVerdict([In] RawRegistration[] records,
            [In] EkvResult[] results, int anchorsGiven, out int verdict, out IntPtr reason);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern IntPtr ekvVerdictWord(int verdict);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern IntPtr ekvWeaknessWord(int weakBit);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern IntPtr ekvNoAnchorsWarning();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern IntPtr ekvTrustPathProblem(int status);

        public static byte[] Utf8Path(string path)
        {
            return Encoding.UTF8.GetBytes(path + "\0");
        }

        // A word of ekvSignatureWord, ekvChainWord or ekvPeriodWord (ASCII).
        public static string Word(IntPtr word)
        {
            return Marshal.PtrToStringAnsi(word);
        }

        // A text area of EkvResult up to its zero byte.
        public static string Text(byte[] area)
        {
            int length = Array.IndexOf(area, (byte)0);
            return Encoding.UTF8.GetString(area, 0, length < 0 ? area.Length : length);
        }

        public static void CheckLayout()
        {
            int marshalled = Marshal.SizeOf(typeof(EkvResult));
            if (marshalled != 1812)
                throw new InvalidOperationException(string.Format(
                    "EkvResult is {0} bytes here, the library's is 1812", marshalled));
        }
    }
}
