% The image as double on the [0, 1] scale (integer classes by their range),
% checked, and a function that turns a result back into the input's class.
% A sparse image is taken as its full matrix.  A floating-point image with
% values beyond 2 is refused: it is plainly on another scale (0 .. 255 or
% 16-bit counts), where the noise level, the weights and any clipping would
% all be wrong, and far beyond, squared and summed over the pixels, its
% values overflow.
function [y, restore] = readImage(image, caller)
  if ~(isnumeric(image) && isreal(image)) || isempty(image)
    error([caller ':image'], 'the image must be a non-empty real numeric array (uint8, uint16, single or double)');
  end
  if ~(ndims(image) == 2 || (ndims(image) == 3 && size(image, 3) == 3))
    error([caller ':image'], 'the image must be H x W (grayscale) or H x W x 3 (RGB)');
  end
  if issparse(image)
    image = full(image);
  end
  theClass = class(image);
  switch theClass
    case {'uint8', 'uint16'}
      top = double(intmax(theClass));
      y = double(image) / top;
      restore = @(x) cast(round(min(max(x, 0), 1) * top), theClass);
    case {'single', 'double'}
      y = double(image);
      restore = @(x) cast(x, theClass);
    otherwise
      error([caller ':image'], 'the image must be uint8, uint16, single or double, not %s', theClass);
  end
  if any(isinf(y(:)))
    error([caller ':image'], 'the image holds Inf values (use NaN for missing pixels)');
  end
  if all(isnan(y(:)))
    error([caller ':image'], 'every pixel of the image is missing (NaN)');
  end
  largest = max(abs(y(~isnan(y))));
  if largest > 2
    error([caller ':imageScale'], ['the image''s values reach %g: a %s image is taken on the scale of ' ...
          '[0, 1]; divide it by 255 (8-bit values) or 65535 (16-bit values), or pass it as uint8 or uint16'], ...
          largest, theClass);
  end
end


%!shared back
%! % A private function is called from its own folder; the caller's folder
%! % comes back when the tests end.
%! previous = cd(fileparts(file_in_loadpath('private/readImage.m')));
%! back = onCleanup(@() cd(previous));

%!test
%! [y, restore] = readImage(uint8([0 51 255]), 'f');
%! assert(y, [0 0.2 1]);
%! assert(restore([-0.1 0.2 1.3]), uint8([0 51 255]));
%! [y, restore] = readImage(uint16([0 65535]), 'f');
%! assert(y, [0 1]);
%! assert(class(restore(y)), 'uint16');
%! [y, restore] = readImage(single([NaN 2]), 'f');
%! assert(y, [NaN 2]);
%! assert(class(restore(y)), 'single');
%! [y, restore] = readImage(sparse([0 0.5; 1 0]), 'f');
%! assert(~issparse(y) && isequal(y, [0 0.5; 1 0]) && ~issparse(restore(y)));
%!error <non-empty real numeric array> readImage('text', 'f')
%!error <non-empty real numeric array> readImage(zeros(0, 3), 'f')
%!error <non-empty real numeric array> readImage(1i, 'f')
%!error <H x W \(grayscale\) or H x W x 3> readImage(zeros(3, 3, 4), 'f')
%!error <must be uint8, uint16, single or double, not int8> readImage(int8(1), 'f')
%!error <holds Inf values> readImage([1 Inf], 'f')
%!error <every pixel of the image is missing> readImage([NaN NaN], 'f')
%!error id=f:imageScale readImage([0 1e200], 'f')
%!error <values reach 255: a double image is taken on the scale of \[0, 1\]; divide it by 255> readImage([0 128 255], 'f')
%!test
%! assert(readImage(single([-0.2 1.5]), 'f'), [-0.2 1.5], 1e-7);
