function q = deblurredRinging(x, k, K)
%DEBLURREDRINGING  How much a deblurred image rings where its kernel's spectrum is low (for the benchmark's caseHooks).
%   q = deblurredRinging(x, k, K)
%
%   Of the deblurred image x (a border of K left out), the power of its
%   gradients (power times |w|^2) at the frequencies between 0.02 and 0.4
%   cycles per pixel where the kernel k's power spectrum is below 0.02,
%   over that where it is above 0.2; NaN when either set is empty.

  x = x(K + 1:end - K, K + 1:end - K);
  [H, W] = size(x);
  X = abs(fft2(x - mean(x(:)))) .^ 2;
  Kf = abs(fft2(k, H, W)) .^ 2;
  [u, v] = meshgrid((0:W - 1) / W, (0:H - 1) / H);
  u = min(u, 1 - u);
  v = min(v, 1 - v);
  w2 = u .^ 2 + v .^ 2;
  mid = w2 > 0.02 ^ 2 & w2 < 0.4 ^ 2;
  P = X .* w2;
  low = mid & Kf < 0.02;
  high = mid & Kf > 0.2;
  q = NaN;
  if any(low(:)) && any(high(:))
    q = mean(P(low)) / mean(P(high));
  end
end
