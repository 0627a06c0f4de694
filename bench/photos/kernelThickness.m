function t = kernelThickness(k)
%KERNELTHICKNESS  A kernel's effective pixels over the length of its principal axis (for the benchmark's caseHooks).
%   t = kernelThickness(k)
%
%   About the stroke's width in pixels: 1 / sum(k .^ 2) of the kernel
%   scaled to unit sum, over sqrt(12) times the deviation of its mass
%   along its principal axis (at least 1).

  k = k / sum(k(:));
  [c, r] = meshgrid(1:size(k, 2), 1:size(k, 1));
  mr = sum(r(:) .* k(:));
  mc = sum(c(:) .* k(:));
  S = [sum((r(:) - mr) .^ 2 .* k(:)), sum((r(:) - mr) .* (c(:) - mc) .* k(:)); 0, sum((c(:) - mc) .^ 2 .* k(:))];
  S(2, 1) = S(1, 2);
  len = sqrt(12 * max(eig(S)));
  t = (1 / sum(k(:) .^ 2)) / max(len, 1);
end
