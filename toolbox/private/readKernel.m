function k = readKernel(kernel, imageSize, caller)
  if ~(isnumeric(kernel) && isreal(kernel) && ndims(kernel) == 2 && ~isempty(kernel))
    error([caller ':kernel'], 'the kernel must be a real, non-empty 2-D matrix');
  end
  k = double(kernel);
  if ~all(isfinite(k(:))) || any(k(:) < 0) || ~(sum(k(:)) > 0)
    error([caller ':kernel'], 'the kernel must be finite and non-negative with a positive sum');
  end
  if 3 * max(size(k)) > min(imageSize(1:2))
    error([caller ':kernel'], 'a %d x %d kernel is too large for a %d x %d image (at most a third of its side)', ...
          size(k, 1), size(k, 2), imageSize(1), imageSize(2));
  end
  k = k / sum(k(:));
end

