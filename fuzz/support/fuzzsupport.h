#pragma once
// Shared start-up and helpers of the fuzz targets.
//
// Every target is one file with LLVMFuzzerTestOneInput (LLVMFuzzerInitialize is the shared one of
// fuzzinit.cpp). It runs either under libFuzzer (the clang build of scripts/fuzz.sh) or under the
// regression driver of this folder, which feeds it every file of a corpus folder once (the CTest pass
// of the normal build).

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

struct TGeoSet;

namespace fuzzsupport {

// Once per process: the start-up of the engine modules (foundation, geo data, the XML and INTERLIS
// readers), with the user's configuration folder pointed at an empty private folder so that no stored
// setting changes what the readers do. Later calls do nothing. A target that needs further modules
// starts them in its setUp with a start-up object of its own (foundation/startup.h), which leaves the
// running ones alone.
void initialize();

// Once per process, right after initialize(): what a target prepares for all its inputs. The default
// does nothing; a target that needs more defines its own fuzzsupport::setUp.
void setUp();

// A private folder (mode 0700) inside the engine's per-run temporary folder; removed at exit.
const QString& folder();

// Writes the bytes to `name` in the private folder, replacing the file of the previous run; returns
// its path. Aborts when the file cannot be written (the target would test nothing).
QString writeFile(const QString& name, const QByteArray& bytes);

inline QByteArray bytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// Splits an input at the first line "==<name>==" (LF or CR LF around it): the text before it goes to
// `head`, the text after it to `tail` (empty without the marker). Lets one input carry a second file.
void splitAtMarker(const QByteArray& input, const char* name, QByteArray& head, QByteArray& tail);

// Aborts when a layer of the set breaks the rules of the data model: an element count outside the
// element array, anything geoData_checkLayer reports beyond its heading (point runs that do not
// match the elements' point ranges), or a point count (the append position) outside the point array.
void checkGeoSet(const TGeoSet& geoSet, const char* context);
// checkGeoSet, and what a reader leaves besides: its layers filled from the start of the point array,
// the append position behind every point stored (edits may later place points behind it; a load does
// not).
void checkLoadedGeoSet(const TGeoSet& geoSet, const char* context);

// Reports a broken property and aborts, so that libFuzzer and the regression driver alike count the
// input as a failure.
[[noreturn]] void fail(const char* file, int line, const char* condition, const QString& detail);

// Reads small numbers from the front of a fuzz input, then hands out the rest.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool empty() const { return m_pos >= m_size; }
    size_t remaining() const { return m_size - m_pos; }
    uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    uint32_t u32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
        return v;
    }
    uint64_t u64() { return (uint64_t(u32()) << 32) | u32(); }
    // Up to n bytes.
    QByteArray take(size_t n)
    {
        const size_t k = n < remaining() ? n : remaining();
        QByteArray r(reinterpret_cast<const char*>(m_data + m_pos), qsizetype(k));
        m_pos += k;
        return r;
    }
    QByteArray rest() { return take(remaining()); }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

} // namespace fuzzsupport

#define FUZZ_CHECK(condition, detail) \
    do { \
        if (!(condition)) fuzzsupport::fail(__FILE__, __LINE__, #condition, (detail)); \
    } while (false)
