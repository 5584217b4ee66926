// CAD world files (".wld" control points, ".inf" transformation keys).

#include "formats/cadworldfile.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>
#include <cmath>
#include <numbers>

namespace {

// One reader case. Null sidecar names write no file, and the data file's path is passed to the
// reader. Expected values are in the order pivotX, pivotY, offsetX, offsetY, scale, angle.
struct WorldCase {
    const char* name;
    const char* dataFile;
    const char* wldName;
    QByteArray wld;
    const char* infName;
    QByteArray inf;
    double expected[6];  // NaN: not-a-number expected
};

const double nan = std::nan("");
const double pi = std::numbers::pi;

// Worked case: WldRotation maps (0,0)→(1000,2000) and (10,0)→(1000,2010). The source step (10,0)
// becomes (0,10): the same length, so scale 1, turned by pi/2. The offset then carries pivot (0,0)
// to (1000,2000).
const WorldCase kCases[] = {
    {"WldRotation", "plan.dxf", "plan.wld", "0,0 1000,2000\r\n10,0 1000,2010\r\n", nullptr, "", {0, 0, 1000, 2000, 1, pi / 2}},
    {"WldScale", "plan.dxf", "plan.wld", "0,0 1000,2000\r\n10,0 1020,2000\r\n", nullptr, "", {0, 0, 1000, 2000, 2, 0}},
    {"WldOneLineFallsBackToInf", "plan.dxf", "plan.wld", "0,0 1000,2000\r\n", "plan.inf",
     "pivotx=1\r\npivoty=2\r\noffsetx=3\r\noffsety=4\r\nscale=5\r\nangle=0.5\r\n", {1, 2, 3, 4, 5, 0.5}},
    {"WldCoincidentPointsIdentity", "plan.dxf", "plan.wld", "5,5 1,1\r\n5,5 2,2\r\n", nullptr, "", {0, 0, 0, 0, 1, 0}},
    {"WldUnreadableNumbersAreZero", "plan.dxf", "plan.wld", "a,0 0,0\r\n10,0 10,b\r\n", nullptr, "", {0, 0, 0, 0, 1, 0}},
    // Without pivotx there is no transformation; keys that are missing or no number otherwise count as
    // 0, the scale as 1.
    {"InfWithoutPivotX", "plan.dxf", nullptr, "", "plan.inf", "pivoty=2\r\nscale=1\r\n", {nan, 2, 0, 0, 1, 0}},
    {"InfWithoutScale", "plan.dxf", nullptr, "", "plan.inf", "pivotx=1\r\npivoty=2\r\noffsetx=0\r\noffsety=0\r\nangle=0.5\r\n",
     {1, 2, 0, 0, 1, 0.5}},
    {"InfWithoutAngle", "plan.dxf", nullptr, "", "plan.inf", "pivotx=1\r\npivoty=2\r\noffsetx=3\r\noffsety=4\r\nscale=2\r\n",
     {1, 2, 3, 4, 2, 0}},
    {"InfOffsetOnly", "plan.dxf", nullptr, "", "plan.inf", "pivotx=0\r\noffsetx=10\r\noffsety=20\r\nscale=x\r\n",
     {0, 0, 10, 20, 1, 0}},
    {"NoSidecar", "plan.dxf", nullptr, "", nullptr, "", {nan, nan, nan, nan, nan, nan}},
    {"DataFileWithoutExtension", "plan", "plan.wld", "0,0 1,1\r\n1,0 2,1\r\n", nullptr, "", {0, 0, 1, 1, 1, 0}},
    {"SidecarNameInOtherCase", "plan.dxf", "PLAN.WLD", "0,0 1,1\r\n1,0 2,1\r\n", nullptr, "", {0, 0, 1, 1, 1, 0}},
};

// Parameterised over kCases; each instance is named after its case's name.
class DxfWorldFile : public testing::TestWithParam<WorldCase> {};

TEST_P(DxfWorldFile, Transformation)
{
    const WorldCase& c = GetParam();
    // Each case gets a fresh folder, so a sidecar from one case can never leak into another.
    TestDir dir;
    if (c.wldName) dir.write(QString::fromLatin1(c.wldName), c.wld);
    if (c.infName) dir.write(QString::fromLatin1(c.infName), c.inf);
    // Only the data file's path is given. The cases expect the sidecars to be found beside it,
    // even with no extension or in another letter case.
    const CadWorldTransform t = datasourceDxf_readCadWorldFile(dir.file(QString::fromLatin1(c.dataFile)));
    const double got[6] = {t.pivotX, t.pivotY, t.offsetX, t.offsetY, t.scale, t.angle};
    // NaN expectations are checked with isnan, because NaN never compares equal, not even to
    // itself.
    for (int i = 0; i < 6; ++i) {
        if (std::isnan(c.expected[i]))
            EXPECT_TRUE(std::isnan(got[i])) << i;
        else
            EXPECT_NEAR(got[i], c.expected[i], 1e-12) << i;
    }
}

// Test names come from WorldCase::name, so those names must be unique and valid identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, DxfWorldFile, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<WorldCase>& i) { return std::string(i.param.name); });

TEST(DxfWorldFileControlPoints, MapsBothPoints)
{
    // The source step (10,0) becomes (0,20), so scale 2 and angle pi/2. Only the mapped result is
    // checked, not how the transform is split into pivot and offset.
    const CadWorldTransform t = datasourceDxf_getTransformFromControlPoints(3, 4, 100, 50, 13, 4, 100, 70);
    // p' = pivot + offset + R(angle) scale (p - pivot)
    const double px = 13 - t.pivotX, py = 4 - t.pivotY;
    // The rotation and scale act about the pivot, and the offset is added afterwards.
    const double x = t.pivotX + t.offsetX + t.scale * (std::cos(t.angle) * px - std::sin(t.angle) * py);
    const double y = t.pivotY + t.offsetY + t.scale * (std::sin(t.angle) * px + std::cos(t.angle) * py);
    EXPECT_NEAR(x, 100, 1e-9);
    EXPECT_NEAR(y, 70, 1e-9);
}

}  // namespace
