function detectorFigures(results, conditions)
%DETECTORFIGURES  Each figure a caseHook recorded, as a detector of failed estimates.
%   detectorFigures(results)
%   detectorFigures(results, conditions)
%
%   results: photosBench's results (or the file results.mat), run with a
%   caseHook.  For every field of results.extra (but the seconds*): the area
%   under the curve separating failures (ratio above 3) from good results
%   (2 or less), its sign, and the share of failures flagged at the
%   threshold that flags at most 10 % of the good; the seconds* fields as
%   medians.  conditions: default {'realistic', 'noisy'}.

  if ischar(results)
    loaded = load(results);
    results = loaded.results;
  end
  if nargin < 2
    conditions = {'realistic', 'noisy'};
  end
  r = results(ismember({results.condition}, conditions));
  bad = [r.ratio] > 3;
  good = [r.ratio] <= 2;
  fprintf('%d cases: %d failures, %d good\n', numel(r), sum(bad), sum(good));
  fprintf('| figure | AUC | sign | threshold | failures flagged | good flagged |\n|---|---|---|---|---|---|\n');
  names = fieldnames(r(1).extra);
  for n = 1:numel(names)
    v = arrayfun(@(x) double(x.extra.(names{n})), r);
    if strncmp(names{n}, 'seconds', 7)
      fprintf('| %s | median %.2f s | | | | |\n', names{n}, median(v));
      continue;
    end
    if all(isnan(v(bad | good)))
      fprintf('| %s | not measured | | | | |\n', names{n});
      continue;
    end
    a = areaUnderCurve(v(bad), v(good));
    sign = 1;
    if a < 0.5
      sign = -1;
      a = 1 - a;
    end
    g = sort(sign * v(good & ~isnan(v)), 'descend');
    t = g(min(numel(g), floor(0.1 * numel(g)) + 1));
    flagged = sign * v > t;
    fprintf('| %s | %.3f | %+d | %.4g | %.0f %% | %.0f %% |\n', names{n}, a, sign, sign * t, ...
            100 * mean(flagged(bad)), 100 * mean(flagged(good)));
  end
end

function a = areaUnderCurve(positive, negative)
  positive = positive(~isnan(positive));
  negative = negative(~isnan(negative));
  [p, q] = meshgrid(positive, negative);
  a = mean(p(:) > q(:)) + 0.5 * mean(p(:) == q(:));
end
