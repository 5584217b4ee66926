#pragma once
// The most heap memory the process holds while a piece of work runs, over what it held when the meter
// was made: counted through the allocation hooks of AddressSanitizer, which the tests' sanitizer builds
// carry. Without them nothing is counted (available() is false), and a test skips its check.
//
//     HeapPeak peak;
//     load(...);
//     EXPECT_LT(peak.peakBytes(), 60ll << 20);

class HeapPeak {
public:
    HeapPeak();
    HeapPeak(const HeapPeak&) = delete;
    HeapPeak& operator=(const HeapPeak&) = delete;

    static bool available();
    // Bytes held at the peak since the meter was made, over those held then.
    long long peakBytes() const;

private:
    long long m_base = 0;
};
