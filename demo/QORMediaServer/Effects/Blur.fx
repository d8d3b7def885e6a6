// Separable blur of a picture: one pass across, one pass down, each a 7-tap kernel.
// The render engine converts the pixel offsets to texel offsets for the picture's size and,
// for "gaussian-blur", writes the weights of the blur level into blurWeights.

texture textureSrcColor;

sampler2D sourceSampler = sampler_state
{
    Texture = <textureSrcColor>;
    AddressU = Clamp;
    AddressV = Clamp;
    MinFilter = Linear;
    MagFilter = Linear;
    MipFilter = None;
};

// Offsets in pixels, converted to texels before the first pass.
float2 pixelKernelX[7] = { -3, 0,  -2, 0,  -1, 0,  0, 0,  1, 0,  2, 0,  3, 0 };
float2 pixelKernelY[7] = { 0, -3,  0, -2,  0, -1,  0, 0,  0, 1,  0, 2,  0, 3 };

float2 texelKernelX[7] < string ConvertPixelsToTexels = "pixelKernelX"; >;
float2 texelKernelY[7] < string ConvertPixelsToTexels = "pixelKernelY"; >;

// A Gaussian of sigma 1.5 by default.
float blurWeights[7] = { 0.0702, 0.1311, 0.1907, 0.2161, 0.1907, 0.1311, 0.0702 };

float4 BlurAcross(float2 uv : TEXCOORD0) : COLOR0
{
    float4 sum = 0;
    for (int i = 0; i < 7; i++)
        sum += tex2D(sourceSampler, uv + texelKernelX[i]) * blurWeights[i];
    return sum;
}

float4 BlurDown(float2 uv : TEXCOORD0) : COLOR0
{
    float4 sum = 0;
    for (int i = 0; i < 7; i++)
        sum += tex2D(sourceSampler, uv + texelKernelY[i]) * blurWeights[i];
    return sum;
}

// The flicker filter of interlaced television: lines blended with their neighbours above and
// below, lightly (low) or strongly (high).
float4 FlickerLow(float2 uv : TEXCOORD0) : COLOR0
{
    return tex2D(sourceSampler, uv + texelKernelY[2]) * 0.25
         + tex2D(sourceSampler, uv) * 0.5
         + tex2D(sourceSampler, uv + texelKernelY[4]) * 0.25;
}

float4 FlickerHigh(float2 uv : TEXCOORD0) : COLOR0
{
    return tex2D(sourceSampler, uv + texelKernelY[1]) * 0.1
         + tex2D(sourceSampler, uv + texelKernelY[2]) * 0.2
         + tex2D(sourceSampler, uv) * 0.4
         + tex2D(sourceSampler, uv + texelKernelY[4]) * 0.2
         + tex2D(sourceSampler, uv + texelKernelY[5]) * 0.1;
}

technique HorizontalBlur
{
    pass P0
    {
        AlphaBlendEnable = false;
        PixelShader = compile ps_2_0 BlurAcross();
    }
}

technique VerticalBlur
{
    pass P0
    {
        AlphaBlendEnable = false;
        PixelShader = compile ps_2_0 BlurDown();
    }
}

technique VerticalBlurLow
{
    pass P0
    {
        AlphaBlendEnable = false;
        PixelShader = compile ps_2_0 FlickerLow();
    }
}

technique VerticalBlurHigh
{
    pass P0
    {
        AlphaBlendEnable = false;
        PixelShader = compile ps_2_0 FlickerHigh();
    }
}
