/*
 * Builds the standard transform matrices on top of Identity, multiplies them with a plain triple
 * loop and applies them to points, with a few local vector helpers serving LookAtLH. Every factory
 * starts from a zeroed or identity matrix and writes only the cells it needs.
 */
#include "platform/gfx/GfxMatrix.h"

#include <cmath>

namespace zenolo {

GfxMatrix GfxMatrix::Identity()
{
    GfxMatrix r;
    for (int i = 0; i < 4; ++i)
        r.m[i][i] = 1.0f;
    return r;
}

GfxMatrix GfxMatrix::Translation(float x, float y, float z)
{
    GfxMatrix r = Identity();
    r.m[3][0] = x;
    r.m[3][1] = y;
    r.m[3][2] = z;
    return r;
}

GfxMatrix GfxMatrix::Scaling(float x, float y, float z)
{
    GfxMatrix r = Identity();
    r.m[0][0] = x;
    r.m[1][1] = y;
    r.m[2][2] = z;
    return r;
}

// With row vectors, sin sits in m[1][2] and -sin in m[2][1]. For a = pi/2, the point (0,1,0)
// becomes (0,0,1), so y turns toward z.
GfxMatrix GfxMatrix::RotationX(float a)
{
    GfxMatrix r = Identity();
    float c = std::cos(a), s = std::sin(a);
    r.m[1][1] = c;
    r.m[1][2] = s;
    r.m[2][1] = -s;
    r.m[2][2] = c;
    return r;
}

GfxMatrix GfxMatrix::RotationY(float a)
{
    GfxMatrix r = Identity();
    float c = std::cos(a), s = std::sin(a);
    r.m[0][0] = c;
    r.m[0][2] = -s;
    r.m[2][0] = s;
    r.m[2][2] = c;
    return r;
}

GfxMatrix GfxMatrix::RotationZ(float a)
{
    GfxMatrix r = Identity();
    float c = std::cos(a), s = std::sin(a);
    r.m[0][0] = c;
    r.m[0][1] = s;
    r.m[1][0] = -s;
    r.m[1][1] = c;
    return r;
}

static GfxVector3 Sub(const GfxVector3 &a, const GfxVector3 &b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

static GfxVector3 Cross(const GfxVector3 &a, const GfxVector3 &b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

static float Dot(const GfxVector3 &a, const GfxVector3 &b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// A zero-length vector comes back unchanged instead of being divided by zero. When eye equals at,
// LookAtLH therefore gets zero axes rather than NaNs.
GfxVector3 Normalize(const GfxVector3 &v)
{
    float len = std::sqrt(Dot(v, v));
    if (len <= 0.0f)
        return v;
    return {v.x / len, v.y / len, v.z / len};
}

// The camera axes go into columns and the fourth row moves the eye to the origin. yaxis needs no
// normalising because zaxis and xaxis are unit and perpendicular. Example: eye (0,0,-5), at
// (0,0,0) and up (0,1,0) give the axes x (1,0,0), y (0,1,0) and z (0,0,1), with m[3][2] = 5. The
// eye then maps to (0,0,0) and the origin to (0,0,5).
GfxMatrix GfxMatrix::LookAtLH(const GfxVector3 &eye, const GfxVector3 &at, const GfxVector3 &up)
{
    GfxVector3 zaxis = Normalize(Sub(at, eye));
    GfxVector3 xaxis = Normalize(Cross(up, zaxis));
    GfxVector3 yaxis = Cross(zaxis, xaxis);
    GfxMatrix r = Identity();
    r.m[0][0] = xaxis.x;
    r.m[1][0] = xaxis.y;
    r.m[2][0] = xaxis.z;
    r.m[0][1] = yaxis.x;
    r.m[1][1] = yaxis.y;
    r.m[2][1] = yaxis.z;
    r.m[0][2] = zaxis.x;
    r.m[1][2] = zaxis.y;
    r.m[2][2] = zaxis.z;
    r.m[3][0] = -Dot(xaxis, eye);
    r.m[3][1] = -Dot(yaxis, eye);
    r.m[3][2] = -Dot(zaxis, eye);
    return r;
}

// m[2][3] = 1 copies view z into w, so TransformCoord divides by depth. Example: fovY pi/2, aspect
// 2, zNear 1, zFar 11 give yScale 1, xScale 0.5, m[2][2] 1.1 and m[3][2] -1.1. View z = 1 then
// maps to 0 and z = 11 maps to 12.1 - 1.1 = 11, which divided by w = 11 gives 1.
GfxMatrix GfxMatrix::PerspectiveFovLH(float fovY, float aspect, float zNear, float zFar)
{
    GfxMatrix r;
    float yScale = 1.0f / std::tan(fovY / 2.0f);
    float xScale = aspect != 0.0f ? yScale / aspect : yScale;
    r.m[0][0] = xScale;
    r.m[1][1] = yScale;
    float depth = zFar - zNear;
    r.m[2][2] = depth != 0.0f ? zFar / depth : 1.0f;
    r.m[2][3] = 1.0f;
    r.m[3][2] = depth != 0.0f ? -zNear * zFar / depth : 0.0f;
    return r;
}

bool GfxMatrix::operator==(const GfxMatrix &other) const
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (m[i][j] != other.m[i][j])
                return false;
    return true;
}

// r[i][j] is row i of a dotted with column j of b. Because points multiply on the left, p x (a x
// b) applies a first.
GfxMatrix operator*(const GfxMatrix &a, const GfxMatrix &b)
{
    GfxMatrix r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float s = 0;
            for (int k = 0; k < 4; ++k)
                s += a.m[i][k] * b.m[k][j];
            r.m[i][j] = s;
        }
    return r;
}

GfxVector3 TransformCoord(const GfxVector3 &p, const GfxMatrix &m)
{
    float v[4] = {p.x, p.y, p.z, 1.0f};
    float o[4];
    for (int j = 0; j < 4; ++j)
        o[j] = v[0] * m.m[0][j] + v[1] * m.m[1][j] + v[2] * m.m[2][j] + v[3] * m.m[3][j];
    // The divide is skipped when w is 1, where it would change nothing, and when w is 0, where the
    // undivided coordinates are returned.
    if (o[3] != 0.0f && o[3] != 1.0f)
        return {o[0] / o[3], o[1] / o[3], o[2] / o[3]};
    return {o[0], o[1], o[2]};
}

} // namespace zenolo
