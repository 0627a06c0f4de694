% Name/value pairs into a struct of defaults: names matched without regard to
% case, a repeated option taking its last value, an unknown one refused.
function options = readOptions(options, args, caller)
  names = fieldnames(options);
  supported = sprintf('Supported options: [%s]', strjoin(names', ','));
  if mod(numel(args), 2) ~= 0
    error([caller ':options'], 'options come in name/value pairs. %s', supported);
  end
  for i = 1:2:numel(args)
    if ~ischar(args{i}) || ~any(strcmpi(names, args{i}))
      error([caller ':options'], supported);
    end
    options.(names{strcmpi(names, args{i})}) = args{i + 1};
  end
end


%!shared back
%! % A private function is called from its own folder; the caller's folder
%! % comes back when the tests end.
%! previous = cd(fileparts(file_in_loadpath('private/readOptions.m')));
%! back = onCleanup(@() cd(previous));

%!test
%! o = readOptions(struct('alpha', 1, 'numTries', 2), {'ALPHA', 3, 'numtries', 4, 'alpha', 5}, 'f');
%! assert(o, struct('alpha', 5, 'numTries', 4));
%!error <Supported options: \[alpha,numTries\]> readOptions(struct('alpha', 1, 'numTries', 2), {'beta', 1}, 'f')
%!error <name/value pairs> readOptions(struct('alpha', 1), {'alpha'}, 'f')
