% The transforms of circularDiff along the columns (Dx) and the rows (Dy)
% on an H x W periodic image, so that fft2(circularDiff(x, 2)) equals
% Dx .* fft2(x).
function [Dx, Dy] = differenceTransforms(H, W)
  delta = zeros(H, W);
  delta(1, 1) = 1;
  Dx = fft2(circularDiff(delta, 2));
  Dy = fft2(circularDiff(delta, 1));
end
