% The transforms of circularDiff along the columns (Dx) and the rows (Dy)
% on an H x W periodic image, so that fft2(circularDiff(x, 2)) equals
% Dx .* fft2(x).
function [Dx, Dy] = differenceTransforms(H, W)
  delta = zeros(H, W);
  delta(1, 1) = 1;
  Dx = fft2(circularDiff(delta, 2));
  Dy = fft2(circularDiff(delta, 1));
end


%!shared back
%! % A private function is called from its own folder; the caller's folder
%! % comes back when the tests end.
%! previous = cd(fileparts(file_in_loadpath('private/differenceTransforms.m')));
%! back = onCleanup(@() cd(previous));

%!test
%! x = rand(7, 10);
%! [Dx, Dy] = differenceTransforms(7, 10);
%! assert(real(ifft2(Dx .* fft2(x))), circularDiff(x, 2), 1e-12);
%! assert(real(ifft2(Dy .* fft2(x))), circularDiff(x, 1), 1e-12);
