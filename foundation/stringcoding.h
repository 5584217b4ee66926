#pragma once
// The reversible hexadecimal form in which passwords and connection settings are kept in connection
// definitions and database tables, so that they are not readable at a glance. It is a scrambler, not
// encryption: the key travels in the scrambled text. Values written by other installations are read
// through stringCoding_decodeIfEncoded; new secrets should not be stored this way.
//
// Scrambled form of a text of n characters (upper-case hexadecimal digits only):
//     KK            the key k (0 to 255)
//     CC * n        per character: (code + k), minus 256 when that sum is 256 or more
//     SSSS          checksum: the sum of the character codes modulo 65536
// A character above code 255 cannot be written in two digits; it is scrambled as "?" (code 63), so that
// every scrambled text stays readable by every reader.

#include <QString>

// The scrambled form of text with the given key (only the low eight bits of key are used).
QString stringCoding_encode(const QString& text, int key);
// The plain text of a scrambled form. The checksum is not compared; hexadecimal digits are read in
// either letter case and any other character counts as 0; a single digit left at the end is ignored.
// A code of six characters or fewer gives an empty text.
QString stringCoding_decode(const QString& code);
// True when text is a scrambled form exactly as stringCoding_encode writes it (at least six characters,
// upper-case digits, right length and checksum). A plain password made of hexadecimal digits is, in
// practice, not taken for one.
bool stringCoding_isEncoded(const QString& text);
// The plain text when text is a scrambled form, else text unchanged.
QString stringCoding_decodeIfEncoded(const QString& text);
// 16 * value(c1) + value(c2); 0-9 count 0 to 9, A-F and a-f 10 to 15, anything else 0.
int stringCoding_hexPairToByte(QChar c1, QChar c2);

// A key drawn at random from 0 to 254 (for values scrambled afresh each time they are written).
int stringCoding_randomKey();

// The connection string with the value of every password entry replaced by "***", for trace and log
// lines: "password=", "pwd=" and "passwd=" entries (names compared folding A to Z, blanks allowed
// around "=") with plain, quoted ('...' or "...") or braced ({...}) values, and the password of a URL's
// user part ("scheme://user:secret@host" becomes "scheme://user:***@host"). A plain value ends at ";",
// "&" or a line break, and also at a blank when the text holds no ";" (space-separated key=value lists).
QString stringCoding_maskPasswords(const QString& connectionString);

// Module state at start: seeds the random keys (called from foundation_initialize).
void stringCoding_initialize();
