function [y, restore] = readImage(image, caller)
  if ~(isnumeric(image) && isreal(image)) || isempty(image)
    error([caller ':image'], 'the image must be a non-empty real numeric array (uint8, uint16, single or double)');
  end
  if ~(ndims(image) == 2 || (ndims(image) == 3 && size(image, 3) == 3))
    error([caller ':image'], 'the image must be H x W (grayscale) or H x W x 3 (RGB)');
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
end

