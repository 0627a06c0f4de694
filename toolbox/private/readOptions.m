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
