#pragma once
// Row-vector, left-handed 4 x 4 matrices: a point is multiplied on the left (p' = p x M), the
// translation sits in the fourth row (m[3][0..2]).

namespace zenolo {

struct GfxVector3
{
    float x = 0, y = 0, z = 0;
};

struct GfxMatrix
{
    float m[4][4] = {};

    static GfxMatrix Identity();
    static GfxMatrix Translation(float x, float y, float z);
    static GfxMatrix Scaling(float x, float y, float z);
    static GfxMatrix RotationX(float angle);
    static GfxMatrix RotationY(float angle);
    static GfxMatrix RotationZ(float angle);
    // View matrix looking from eye at the point at, up giving the vertical.
    static GfxMatrix LookAtLH(const GfxVector3 &eye, const GfxVector3 &at, const GfxVector3 &up);
    // Projection with vertical field of view fovY; a near plane of 0 is allowed (every depth
    // then maps to 1, which is harmless without a depth test).
    static GfxMatrix PerspectiveFovLH(float fovY, float aspect, float zNear, float zFar);

    bool operator==(const GfxMatrix &other) const;
};

// a x b: first a, then b.
GfxMatrix operator*(const GfxMatrix &a, const GfxMatrix &b);

// p x M with the homogeneous divide.
GfxVector3 TransformCoord(const GfxVector3 &p, const GfxMatrix &m);

GfxVector3 Normalize(const GfxVector3 &v);

} // namespace zenolo
