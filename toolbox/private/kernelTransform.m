% The transform of a kernel placed with its centre (floor(size/2) + 1) at
% the origin of an H x W periodic image.
function F = kernelTransform(k, H, W)
  image = zeros(H, W);
  image(1:size(k, 1), 1:size(k, 2)) = k;
  image = circshift(image, -floor(size(k) / 2));
  F = fft2(image);
end


%!shared back
%! % A private function is called from its own folder; the caller's folder
%! % comes back when the tests end.
%! previous = cd(fileparts(file_in_loadpath('private/kernelTransform.m')));
%! back = onCleanup(@() cd(previous));

%!test
%! % Periodic convolution against a direct sum, for odd and even kernel
%! % sides; inside the image it is conv2(x, k, 'same').
%! x = rand(12, 14);
%! for sides = [3 3; 4 5; 2 2]'
%!   k = rand(sides(1), sides(2));
%!   c = floor(size(k) / 2) + 1;
%!   direct = zeros(12, 14);
%!   for r = 1:12
%!     for s = 1:14
%!       for a = 1:size(k, 1)
%!         for b = 1:size(k, 2)
%!           direct(r, s) += k(a, b) * x(mod(r - (a - c(1)) - 1, 12) + 1, mod(s - (b - c(2)) - 1, 14) + 1);
%!         end
%!       end
%!     end
%!   end
%!   periodic = real(ifft2(kernelTransform(k, 12, 14) .* fft2(x)));
%!   assert(periodic, direct, 1e-12);
%!   same = conv2(x, k, 'same');
%!   assert(periodic(5:8, 5:8), same(5:8, 5:8), 1e-12);
%! end
