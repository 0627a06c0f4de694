% The transform of a kernel placed with its centre (floor(size/2) + 1) at
% the origin of an H x W periodic image.
function F = kernelTransform(k, H, W)
  image = zeros(H, W);
  image(1:size(k, 1), 1:size(k, 2)) = k;
  image = circshift(image, -floor(size(k) / 2));
  F = fft2(image);
end
