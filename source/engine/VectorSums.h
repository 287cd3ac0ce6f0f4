#pragma once

#if defined (__SSE__)
 #include <xmmintrin.h>
#endif

/** The sum of a[i] x b[i], i < count, in eight partial sums instead of one chain of dependent
    additions; in a fixed order, so that the same values always give the same bits. */
inline float dotProduct (const float* a, const float* b, int count) noexcept
{
    int i = 0;
    float sum = 0.0f;

   #if defined (__SSE__)
    auto low = _mm_setzero_ps(), high = _mm_setzero_ps();

    for (; i + 8 <= count; i += 8)
    {
        low = _mm_add_ps (low, _mm_mul_ps (_mm_loadu_ps (a + i), _mm_loadu_ps (b + i)));
        high = _mm_add_ps (high, _mm_mul_ps (_mm_loadu_ps (a + i + 4), _mm_loadu_ps (b + i + 4)));
    }

    float lanes[4];
    _mm_storeu_ps (lanes, _mm_add_ps (low, high));
    sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
   #endif

    for (; i < count; ++i)
        sum += a[i] * b[i];

    return sum;
}
