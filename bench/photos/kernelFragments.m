function [outside, pieces, large] = kernelFragments(k, level)
%KERNELFRAGMENTS  How a kernel breaks into pieces (for the benchmark's caseHooks).
%   [outside, pieces, large] = kernelFragments(k, level)
%
%   The kernel's pixels of at least max(k) / level, in 8-connected pieces:
%   the share of the kernel's mass outside its largest piece, and the
%   number of pieces holding more than 2 % and more than 5 % of it.

  on = k >= max(k(:)) / level;
  labels = components(on);
  mass = accumarray(labels(on), k(on));
  share = mass / sum(k(:));
  outside = 1 - max(share);
  pieces = sum(share > 0.02);
  large = sum(share > 0.05);
end

% 8-connected labels of a logical image (a flood fill: kernels are small).
function labels = components(on)
  [R, C] = size(on);
  labels = zeros(R, C);
  next = 0;
  for start = find(on)'
    if labels(start)
      continue;
    end
    next = next + 1;
    labels(start) = next;
    stack = start;
    while ~isempty(stack)
      p = stack(end);
      stack(end) = [];
      [r, c] = ind2sub([R C], p);
      for dc = -1:1
        for dr = -1:1
          rr = r + dr;
          cc = c + dc;
          if rr >= 1 && rr <= R && cc >= 1 && cc <= C && on(rr, cc) && ~labels(rr, cc)
            labels(rr, cc) = next;
            stack(end + 1) = sub2ind([R C], rr, cc);
          end
        end
      end
    end
  end
end

